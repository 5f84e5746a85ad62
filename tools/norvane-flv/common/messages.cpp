// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/messages.h"

#include <cstdio>

namespace nflv {

// Writes prefixed lines to stderr; a list of messages goes out in its own order, and quiet holds
// back the notes but not the warnings.
void Note(bool quiet, const std::string &text) {
    if (!quiet) std::fprintf(stderr, "norvane-flv: %s\n", text.c_str());
}

void Warn(const std::string &text) { std::fprintf(stderr, "norvane-flv: warning: %s\n", text.c_str()); }

void Say(const std::vector<Message> &messages, bool quiet) {
    for (const Message &m : messages) m.warning ? Warn(m.text) : Note(quiet, m.text);
}

}  // namespace nflv
