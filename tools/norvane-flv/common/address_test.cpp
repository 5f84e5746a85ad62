// SPDX-License-Identifier: LGPL-2.1-or-later
// The publishing URL's forms, and names as messages show them.
#include "common/address.h"

#include <gtest/gtest.h>

namespace {

TEST(Publish, UrlsThatPublish) {
    for (const char *yes : {"rtmp://h/app/name", "rtmps://h:443/app/key", "rtmpt://h/a/b", "rtmpe://h/a/b",
                            "rtmpte://h/a/b", "rtmpts://h/a/b"})
        EXPECT_TRUE(nflv::IsPublishUrl(yes)) << yes;
    for (const char *no : {"out.flv", "rtmp.flv", "RTMP://h/a/b", "http://h/a", "rtmp:/h/a", "-", "./rtmp://x"})
        EXPECT_FALSE(nflv::IsPublishUrl(no)) << no;
}

TEST(Publish, MessagesShowNoStreamKeyNorPassword) {
    struct { const char *url, *shown; } cases[] = {
        {"rtmp://127.0.0.1:1935/live/NAME", "rtmp://127.0.0.1:1935/live/..."},
        {"rtmps://ingest.example:443/app/sk_12345?auth=abc", "rtmps://ingest.example:443/app/..."},
        {"rtmp://user:secret@host/live/key", "rtmp://host/live/..."},
        {"rtmp://host/live", "rtmp://host/live"},
        {"rtmp://host/live?key=1", "rtmp://host/live"},
        {"rtmp://host", "rtmp://host"},
        {"rtmp://host/app/inst/stream", "rtmp://host/app/..."},
    };
    for (const auto &c : cases) EXPECT_EQ(nflv::RedactedUrl(c.url), c.shown) << c.url;
}

TEST(Publish, InputNamesInMessagesShowNoSecret) {
    struct { const char *name, *shown; } cases[] = {
        {"rtmp://host/live/KEY", "rtmp://host/live/..."},
        {"http://user:pw@host/a/b.flv", "http://host/a/b.flv"},
        {"https://host/a@b.flv", "https://host/a@b.flv"},
        {"srt://host:9000", "srt://host:9000"},
        {"in@home.mp4", "in@home.mp4"},
        {"-", "-"},
    };
    for (const auto &c : cases) EXPECT_EQ(nflv::ShownAddress(c.name), c.shown) << c.name;
}

}  // namespace
