// SPDX-License-Identifier: LGPL-2.1-or-later
// Publishing to a streaming server: the FLV stream goes out as it is made through
// libavformat's RTMP client, with every network wait bounded so that a server that
// refuses, vanishes or stops reading ends the run with an error instead of a hang.
#ifndef NORVANE_FLV_OUTPUT_PUBLISH_H
#define NORVANE_FLV_OUTPUT_PUBLISH_H

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>

#include "output/output.h"

namespace nflv {

// Connects and starts publishing. `stop` (signals counted) at 2 ends any wait at once;
// `timeoutSeconds` bounds each network wait (connecting, the server's answers, a write);
// `bitRate` (bits per second, audio and video) sizes what the connection holds unsent.
std::unique_ptr<Sink> OpenPublish(const std::string &url, const volatile std::sig_atomic_t &stop,
                                  double timeoutSeconds, uint64_t bitRate, std::string &error);

}  // namespace nflv

#endif
