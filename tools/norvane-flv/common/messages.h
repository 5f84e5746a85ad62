// SPDX-License-Identifier: LGPL-2.1-or-later
// What the program says on stderr beside its result: notes, which --quiet keeps
// back, and warnings of what it changed from what was asked or given, which it
// does not.
#ifndef NORVANE_FLV_COMMON_MESSAGES_H
#define NORVANE_FLV_COMMON_MESSAGES_H

#include <string>
#include <vector>

namespace nflv {

struct Message {
    bool warning = false;
    std::string text;
    bool operator==(const Message &o) const { return warning == o.warning && text == o.text; }
};

void Note(bool quiet, const std::string &text);
void Warn(const std::string &text);
void Say(const std::vector<Message> &messages, bool quiet);

}  // namespace nflv

#endif
