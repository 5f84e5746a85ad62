// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/address.h"

namespace nflv {

// /dev/stdout too: it may be a file the shell opened, which must not be replaced under it.
bool IsStandardOutput(const std::string &name) { return name == "-" || name == "pipe:1" || name == "/dev/stdout"; }
bool IsStandardInput(const std::string &name) { return name == "-" || name == "pipe:0"; }

bool IsPublishUrl(const std::string &name) {
    static const char *const kSchemes[] = {"rtmp://", "rtmps://", "rtmpt://", "rtmpe://", "rtmpte://", "rtmpts://"};
    for (const char *s : kSchemes) {
        if (name.rfind(s, 0) == 0) return true;
    }
    return false;
}

std::string RedactedUrl(const std::string &url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return "the server";
    const size_t hostStart = scheme + 3;
    size_t pathStart = url.find('/', hostStart);
    std::string host = url.substr(hostStart, pathStart == std::string::npos ? std::string::npos : pathStart - hostStart);
    const size_t at = host.rfind('@');
    if (at != std::string::npos) host = host.substr(at + 1);
    std::string shown = url.substr(0, hostStart) + host;
    if (pathStart == std::string::npos) return shown;
    // The application is the first part of the path; the rest names the stream.
    std::string path = url.substr(pathStart + 1);
    const size_t query = path.find('?');
    if (query != std::string::npos) path.erase(query);
    const size_t slash = path.find('/');
    shown += "/" + path.substr(0, slash);
    if (slash != std::string::npos) shown += "/...";
    return shown;
}

std::string ShownAddress(const std::string &name) {
    if (IsPublishUrl(name)) return RedactedUrl(name);
    const size_t scheme = name.find("://");
    if (scheme == std::string::npos) return name;
    const size_t host = scheme + 3;
    const size_t at = name.find('@', host);
    if (at == std::string::npos || at > name.find('/', host)) return name;
    return name.substr(0, host) + name.substr(at + 1);
}

}  // namespace nflv
