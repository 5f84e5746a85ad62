// SPDX-License-Identifier: LGPL-2.1-or-later
// A file sink, with and without files that have no name (O_TMPFILE): the result
// appears whole under its name or not at all, and nothing else appears beside it.
#include "output/output.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/temp_dir.h"

namespace {

std::vector<uint8_t> Range(size_t n, uint8_t from) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(from + i * 7);
    return v;
}

class FileOutput : public ::testing::TestWithParam<bool> {
protected:
    std::unique_ptr<nflv::Sink> Open(const std::string &path) {
        std::string error;
        auto sink = nflv::OpenOutput(path, error, nullptr, GetParam());
        EXPECT_TRUE(sink) << error;
        return sink;
    }
};

// The tags go in behind the room kept; a head of that size, a shorter or a longer
// one (the tags then move, forward from the back or backward from the front) ends
// up right in front of them. Bodies larger than the sink's buffer move in pieces.
TEST_P(FileOutput, TheHeadGoesInFrontOfTheBodyWhateverItsSize) {
    TempDir dir;
    const struct {
        size_t room, head, body;
    } cases[] = {{100, 100, 5000}, {100, 40, 5000},       {100, 700, 5000},     {0, 3, 0},
                 {64, 64, 0},      {4096, 10, 3u << 20}, {10, 4096, 3u << 20}, {0, 5000, 2},
                 {4096, 10, (3u << 20) + 12345}, {10, 4096, (3u << 20) + 12345}};
    for (const auto &c : cases) {
        SCOPED_TRACE("room " + std::to_string(c.room) + ", head " + std::to_string(c.head) + ", body " +
                     std::to_string(c.body));
        const std::string path = dir / "out.flv";
        auto sink = Open(path);
        ASSERT_TRUE(sink);
        ASSERT_TRUE(sink->Seekable());
        sink->Reserve(c.room);
        const std::vector<uint8_t> body = Range(c.body, 1), head = Range(c.head, 100);
        std::string error;
        // In pieces of every size, one past the buffer among them.
        for (size_t at = 0, n = 1; at < body.size(); at += n, n = n * 3 + 1) {
            n = std::min(n, body.size() - at);
            ASSERT_TRUE(sink->Write(body.data() + at, n, error)) << error;
        }
        ASSERT_TRUE(sink->Commit(head, error)) << error;
        std::vector<uint8_t> expected = head;
        expected.insert(expected.end(), body.begin(), body.end());
        EXPECT_EQ(ReadBytes(path), expected);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.flv"});
    }
}

TEST_P(FileOutput, OnlyACommitChangesTheFolder) {
    TempDir dir;
    const std::string path = dir / "out.flv";
    WriteBytes(path, {'o', 'l', 'd'});
    chmod(path.c_str(), 0640);
    {
        auto sink = Open(path);
        ASSERT_TRUE(sink);
        std::string error;
        ASSERT_TRUE(sink->Write(Range(3000, 0).data(), 3000, error));
        // Without O_TMPFILE the file has a name of its own while it is written.
        if (GetParam()) {
            EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.flv"}) << "a name appeared before the end";
        }
    }
    EXPECT_EQ(ReadBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.flv"});

    auto sink = Open(path);
    ASSERT_TRUE(sink);
    std::string error;
    ASSERT_TRUE(sink->Write(Range(10, 0).data(), 10, error));
    ASSERT_TRUE(sink->Commit({}, error)) << error;
    EXPECT_EQ(ReadBytes(path), Range(10, 0));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the file replaced gave its permissions";
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.flv"});
}

// As ffmpeg writes them: a name as long as a folder takes, whether it exists or not;
// one byte more is refused by the system, not by a scratch name that grew.
TEST_P(FileOutput, NamesUpToTheLongestAFolderTakes) {
    TempDir dir;
    for (size_t length : {243u, 250u, 255u}) {
        SCOPED_TRACE(length);
        // Two-byte characters too, so that a cut name would have to fall between them.
        const std::string name = std::string(length - 6, 'n') + "\xC3\xA9.flv";
        const std::string path = dir / name;
        for (int round = 0; round < 2; ++round) {
            auto sink = Open(path);
            ASSERT_TRUE(sink);
            std::string error;
            ASSERT_TRUE(sink->Write(Range(5, static_cast<uint8_t>(round)).data(), 5, error));
            ASSERT_TRUE(sink->Commit({}, error)) << error;
            EXPECT_EQ(ReadBytes(path), Range(5, static_cast<uint8_t>(round)));
        }
        EXPECT_EQ(dir.Names(), std::vector<std::string>{name});
        std::remove(path.c_str());
    }
    std::string error;
    auto sink = nflv::OpenOutput(dir / std::string(256, 'n'), error, nullptr, GetParam());
    EXPECT_FALSE(sink && sink->Commit({}, error));
    EXPECT_NE(error.find("File name too long"), std::string::npos) << error;
    sink.reset();
    EXPECT_EQ(dir.Names(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Files, FileOutput, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &p) { return p.param ? "Anonymous" : "Named"; });

}  // namespace
