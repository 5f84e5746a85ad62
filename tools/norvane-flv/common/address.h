// SPDX-License-Identifier: LGPL-2.1-or-later
// What the names of inputs and outputs say: the standard streams, a publishing
// URL, and how messages show a name without the secrets it may carry.
#ifndef NORVANE_FLV_COMMON_ADDRESS_H
#define NORVANE_FLV_COMMON_ADDRESS_H

#include <string>

namespace nflv {

// "-", "pipe:1" and "/dev/stdout" name standard output (as an input, "-" and "pipe:0"
// name standard input).
bool IsStandardOutput(const std::string &name);
bool IsStandardInput(const std::string &name);

// rtmp://, rtmps://, rtmpt://, rtmpe://, rtmpte:// and rtmpts:// URLs.
bool IsPublishUrl(const std::string &name);

// The URL as messages show it: without user, password, stream name or query, which
// on a streaming site's ingest URL are the secret key.
std::string RedactedUrl(const std::string &url);
// An input's name as messages show it: an RTMP URL redacted, any other URL without
// its user and password, a file's name as given.
std::string ShownAddress(const std::string &name);

}  // namespace nflv

#endif
