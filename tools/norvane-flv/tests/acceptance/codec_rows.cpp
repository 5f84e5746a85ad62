// SPDX-License-Identifier: LGPL-2.1-or-later
// The codec rows' names as CMake lists, for the acceptance tests that run once a
// codec: written to FILE once this is built, read by ctest each time it runs.
// Usage: codec_rows FILE
#include <cstdio>
#include <string>

#include "library/codec_table.h"

namespace {

template <typename Rows, typename Keep>
std::string Names(const Rows &rows, Keep keep) {
    std::string names;
    for (const auto &row : rows)
        if (keep(row)) names += std::string(" ") + row.name;
    return names;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: codec_rows FILE\n", stderr);
        return 2;
    }
    const auto all = [](const auto &) { return true; };
    const std::string text = "set(norvane_flv_video" + Names(nflv::kVideoRows, all) + ")\n" +
                             "set(norvane_flv_audio" + Names(nflv::kAudioRows, all) + ")\n" +
                             "set(norvane_flv_decoded" +
                             Names(nflv::kVideoRows, [](const nflv::VideoRow &r) { return r.decodes; }) + ")\n";
    std::FILE *f = std::fopen(argv[1], "w");
    if (!f || std::fputs(text.c_str(), f) < 0 || std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
