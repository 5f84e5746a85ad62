// SPDX-License-Identifier: LGPL-2.1-or-later
// The FLV writer's files, read back tag by tag.
#include "flv/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "flv/amf0.h"
#include "flv/format.h"
#include "flv/reader.h"
#include "norvane.h"
#include "tests/temp_dir.h"

namespace {

// Writes FLV output with flv::Writer and checks the result by reading it back with flv::Reader and
// the AMF0 reader. Parse turns a finished file into its header flags, its tags with their offsets,
// and the decoded metadata, which the tests compare with what they wrote. The parameterized test
// covers the codec combinations; the others take one rule each, such as room for the head, late
// timestamps or failed runs. File tests work in a TempDir of their own, whose listing also shows
// whether scratch files remain, while MemoryStream stands for an output that cannot seek.
struct Parsed {
    uint8_t flags = 0;
    std::vector<flv::Tag> tags;
    amf0::Value meta;
};

// Expectations here do not stop the test, so a caller gets whatever could be read; `meta` stays a
// default Value when the first tag is not a script tag.
Parsed Parse(const std::string &path) {
    Parsed p;
    flv::Reader reader;
    std::string error;
    EXPECT_TRUE(reader.Open(path, error)) << error;
    p.flags = reader.Flags();
    flv::Tag tag;
    while (reader.Next(tag, error)) p.tags.push_back(tag);
    // Next returns false both at the end and on damage; only an empty error tells that the whole
    // file was read.
    EXPECT_EQ(error, "");
    if (!p.tags.empty() && p.tags[0].type == flv::kTagScript) {
        size_t pos = 0;
        amf0::Value name;
        const auto &d = p.tags[0].data;
        // The first Read leaves `pos` behind the name, where the metadata array starts. Nulls that
        // pad the tag come after the array and are not read.
        EXPECT_TRUE(amf0::Read(d.data(), d.size(), pos, name));
        EXPECT_EQ(name.string, "onMetaData");
        EXPECT_TRUE(amf0::Read(d.data(), d.size(), pos, p.meta));
    }
    return p;
}

// A missing field fails the test and gives -1, so the caller's comparison goes on without a null
// pointer.
double Number(const amf0::Value &meta, const char *name) {
    const amf0::Value *v = meta.Find(name);
    EXPECT_NE(v, nullptr) << name;
    return v ? v->number : -1;
}

std::vector<uint8_t> Bytes(size_t n, uint8_t fill) { return std::vector<uint8_t>(n, fill); }

// One stream layout and the bytes expected for it: `headerFlags` is 0x04 for audio plus 0x01 for
// video, and `audioByte` is the first byte of each audio tag.
struct Config {
    const char *name;
    bool video;
    uint8_t videoCodec;
    bool audio;
    uint8_t audioCodec;
    int sampleRate;
    bool stereo;
    uint8_t headerFlags;
    uint8_t audioByte;
};

// The audio byte is worked out by hand, not by the writer's code. For MP3 at 22050 Hz mono it is 2
// << 4, rate code 2 << 2, 16-bit 1 << 1 and mono 0: 0x20 + 0x08 + 0x02 = 0x2A. AAC gives 0xAF
// whatever the rate and channels. Without audio no tag is compared with it, so 0 does.
const Config kConfigs[] = {
    {"H.264 + AAC", true, NORVANE_VIDEO_H264, true, NORVANE_AUDIO_AAC, 32000, true, 0x05, 0xAF},
    {"AAC mono at 11025 still says 0xAF", false, 0, true, NORVANE_AUDIO_AAC, 11025, false, 0x04, 0xAF},
    {"VP6 + MP3 44100 stereo", true, NORVANE_VIDEO_VP6, true, NORVANE_AUDIO_MP3, 44100, true, 0x05, 0x2F},
    {"MP3 22050 mono", false, 0, true, NORVANE_AUDIO_MP3, 22050, false, 0x04, 0x2A},
    {"MP3 11025 stereo", false, 0, true, NORVANE_AUDIO_MP3, 11025, true, 0x04, 0x27},
    {"H.263 alone", true, NORVANE_VIDEO_H263, false, 0, 0, false, 0x01, 0},
    {"VP6 alpha alone", true, NORVANE_VIDEO_VP6_ALPHA, false, 0, 0, false, 0x01, 0},
};

// GoogleTest finds this by argument lookup, so it has to stay in Config's namespace; without it a
// failing case is printed as raw bytes.
void PrintTo(const Config &c, std::ostream *os) { *os << c.name; }

class FlvWriterTest : public ::testing::TestWithParam<Config> {};

// Two seconds at 10 frames/s with a key frame every 8 frames, and audio every 50 ms,
// interleaved in time, with sequence headers where the codec has them.
TEST_P(FlvWriterTest, WritesAPlayableLayoutAndCompleteMetadata) {
    const Config &c = GetParam();
    TempDir dir;
    const std::string path = dir / "out.flv";
    flv::StreamInfo info;
    info.hasVideo = c.video;
    info.videoCodec = c.videoCodec;
    info.width = 320;
    info.height = 240;
    info.frameRate = 10;
    info.hasAudio = c.audio;
    info.audioCodec = c.audioCodec;
    info.sampleRate = c.sampleRate;
    info.stereo = c.stereo;
    info.encoder = "test";

    flv::Writer w;
    std::string error;
    ASSERT_TRUE(w.Open(path, info, error)) << error;
    const std::vector<uint8_t> avcHeader = {0, 0, 0, 0, 1, 0x42, 0xC0, 0x1E};
    const std::vector<uint8_t> aacHeader = {0, 0x12, 0x10};
    // Only H.264 and AAC get a sequence header here; for the other codecs WriteHeaders receives
    // empty vectors and writes no tag.
    const bool avc = c.video && c.videoCodec == NORVANE_VIDEO_H264;
    const bool aac = c.audio && c.audioCodec == NORVANE_AUDIO_AAC;
    ASSERT_TRUE(w.WriteHeaders(avc ? avcHeader : std::vector<uint8_t>{}, aac ? aacHeader : std::vector<uint8_t>{},
                               error));
    size_t videoBytes = 0, audioBytes = 0;
    std::vector<uint32_t> keyTimes;
    // Gives 20 video frames, with key frames at 0, 800 and 1600 ms, and 40 audio frames. Where
    // both fall on the same time the video goes first; equal timestamps are allowed, smaller ones
    // are not.
    for (uint32_t ms = 0; ms < 2000; ms += 50) {
        if (c.video && ms % 100 == 0) {
            const bool key = (ms / 100) % 8 == 0;
            // Sizes differ from frame to frame, so the tags do not lie at even distances and a
            // wrong index offset is unlikely to hit another tag.
            const auto payload = Bytes(key ? 300 : 40 + ms / 100, static_cast<uint8_t>(ms));
            ASSERT_TRUE(w.WriteVideo(ms, key, payload.data(), payload.size(), error)) << error;
            // The extra byte is the tag's first byte, which the writer counts in the data rate;
            // sequence headers count in neither sum.
            videoBytes += payload.size() + 1;
            if (key) keyTimes.push_back(ms);
        }
        if (c.audio) {
            const auto payload = Bytes(20, 0xA5);
            ASSERT_TRUE(w.WriteAudio(ms, payload.data(), payload.size(), error)) << error;
            audioBytes += payload.size() + 1;
        }
    }
    ASSERT_TRUE(w.Close(2.0, error)) << error;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.flv"}) << "scratch files left behind";

    const std::vector<uint8_t> file = ReadBytes(path);
    ASSERT_GE(file.size(), 13u);
    // The 9-byte header and the PreviousTagSize of 0 that follows it make 13 bytes.
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 13),
              (std::vector<uint8_t>{'F', 'L', 'V', 1, c.headerFlags, 0, 0, 0, 9, 0, 0, 0, 0}));

    const Parsed p = Parse(path);
    ASSERT_FALSE(p.tags.empty());
    EXPECT_EQ(p.tags[0].type, flv::kTagScript);
    EXPECT_EQ(p.tags[0].timestamp, 0u);

    // Sequence headers come first, at time 0, ahead of every frame.
    size_t next = 1;
    if (avc) {
        ASSERT_GT(p.tags.size(), next);
        EXPECT_EQ(p.tags[next].type, flv::kTagVideo);
        // Key frame 1 in the high nibble and codec 7 in the low one.
        EXPECT_EQ(p.tags[next].data[0], 0x17);
        EXPECT_EQ(std::vector<uint8_t>(p.tags[next].data.begin() + 1, p.tags[next].data.end()), avcHeader);
        ++next;
    }
    if (aac) {
        ASSERT_GT(p.tags.size(), next);
        EXPECT_EQ(p.tags[next].type, flv::kTagAudio);
        EXPECT_EQ(p.tags[next].data[0], 0xAF);
        EXPECT_EQ(p.tags[next].data[1], 0x00);
        ++next;
    }

    uint32_t last = 0;
    // Maps a tag's offset to the tag, for checking the index below. The sequence headers are left
    // out, so an entry that points at the AVC header, also at time 0, is caught. The pointers hold
    // because `p.tags` no longer changes.
    std::map<uint64_t, const flv::Tag *> videoAt;
    for (size_t i = next; i < p.tags.size(); ++i) {
        const flv::Tag &t = p.tags[i];
        EXPECT_GE(t.timestamp, last) << "tag " << i << " goes back in time";
        last = t.timestamp;
        EXPECT_EQ(t.streamId, 0u);
        if (t.type == flv::kTagVideo) {
            const bool key = std::find(keyTimes.begin(), keyTimes.end(), t.timestamp) != keyTimes.end();
            EXPECT_EQ(t.data[0], flv::VideoTagByte(key ? 1 : 2, c.videoCodec)) << "video tag at " << t.timestamp;
            videoAt[t.offset] = &t;
        } else {
            ASSERT_EQ(t.type, flv::kTagAudio);
            EXPECT_EQ(t.data[0], c.audioByte);
        }
    }

    const amf0::Value &m = p.meta;
    // The lookups below dereference what Find returns, so a wrong type stops the test here.
    ASSERT_EQ(m.type, amf0::Type::kEcmaArray);
    EXPECT_EQ(Number(m, "duration"), 2.0);
    EXPECT_EQ(Number(m, "filesize"), static_cast<double>(file.size()));
    EXPECT_EQ(m.Find("hasVideo")->boolean, c.video);
    EXPECT_EQ(m.Find("hasAudio")->boolean, c.audio);
    EXPECT_EQ(m.Find("encoder")->string, "test");
    if (c.video) {
        EXPECT_EQ(Number(m, "width"), 320);
        EXPECT_EQ(Number(m, "height"), 240);
        EXPECT_EQ(Number(m, "framerate"), 10);
        EXPECT_EQ(Number(m, "videocodecid"), c.videoCodec);
        // For the video frames above this is 1766 bytes * 8 / 2 s / 1000 = 7.064 kbit/s. The
        // writer multiplies and divides in another order, so the comparison allows for rounding.
        EXPECT_DOUBLE_EQ(Number(m, "videodatarate"), videoBytes * 8 / 2.0 / 1000);
        // Every key frame is indexed, at its time and at its tag's first byte, and nothing else is.
        const amf0::Value *index = m.Find("keyframes");
        ASSERT_NE(index, nullptr);
        const auto &times = index->Find("times")->elements;
        const auto &positions = index->Find("filepositions")->elements;
        ASSERT_EQ(times.size(), keyTimes.size());
        ASSERT_EQ(positions.size(), keyTimes.size());
        for (size_t i = 0; i < keyTimes.size(); ++i) {
            EXPECT_EQ(times[i].number, keyTimes[i] / 1000.0);
            // The position must be the exact offset of a video tag's header; one byte off finds
            // nothing in the map.
            const auto at = videoAt.find(static_cast<uint64_t>(positions[i].number));
            ASSERT_NE(at, videoAt.end()) << "key frame " << i << " points at no video tag";
            EXPECT_EQ(at->second->timestamp, keyTimes[i]);
            EXPECT_EQ(at->second->data[0] >> 4, 1);
        }
    } else {
        EXPECT_EQ(m.Find("keyframes"), nullptr);
        EXPECT_EQ(m.Find("width"), nullptr);
    }
    if (c.audio) {
        EXPECT_EQ(Number(m, "audiocodecid"), c.audioCodec);
        EXPECT_EQ(Number(m, "audiosamplerate"), c.sampleRate);
        EXPECT_EQ(Number(m, "audiosamplesize"), 16);
        EXPECT_EQ(m.Find("stereo")->boolean, c.stereo);
        // 40 frames of 21 bytes give 840 * 8 / 2 / 1000 = 3.36 kbit/s.
        EXPECT_DOUBLE_EQ(Number(m, "audiodatarate"), audioBytes * 8 / 2.0 / 1000);
    } else {
        EXPECT_EQ(m.Find("audiocodecid"), nullptr);
    }
}

// GoogleTest takes only letters, digits and underscores in a case name, and the names must differ:
// "H.264 + AAC" becomes "H_264___AAC". The cast is needed because isalnum is undefined for
// negative values.
std::string CaseName(const ::testing::TestParamInfo<Config> &param) {
    std::string n;
    for (const char *s = param.param.name; *s; ++s) n += std::isalnum(static_cast<unsigned char>(*s)) ? *s : '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Streams, FlvWriterTest, ::testing::ValuesIn(kConfigs), CaseName);

// H.263 needs no sequence header, so tests that use this can write frames right after Open.
flv::StreamInfo VideoOnly() {
    flv::StreamInfo info;
    info.hasVideo = true;
    info.videoCodec = NORVANE_VIDEO_H263;
    info.width = 16;
    info.height = 16;
    info.frameRate = 25;
    return info;
}

// The head goes into the room kept for the key frames expected: fewer pad it, more
// move the tags, and far fewer than a length claimed give the room back. Either way
// the index points at the key frames' tags and the size is the file's.
TEST(FlvWriter, TheHeadFitsTheRoomKeptForItOrTheTagsMove) {
    const struct {
        int expected, keys;
    } cases[] = {{0, 3}, {40, 40}, {40, 3}, {3, 40}, {0, 200}, {100000, 2}};
    size_t smallest = SIZE_MAX, largest = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.expected) + " expected, " + std::to_string(c.keys) + " written");
        TempDir dir;
        const std::string path = dir / "k.flv";
        flv::StreamInfo info = VideoOnly();
        info.expectedKeyframes = c.expected;
        flv::Writer w;
        std::string error;
        ASSERT_TRUE(w.Open(path, info, error)) << error;
        const std::vector<uint8_t> frame(3000, 0x5A);
        for (int i = 0; i < c.keys; ++i) ASSERT_TRUE(w.WriteVideo(i * 40, true, frame.data(), frame.size(), error));
        ASSERT_TRUE(w.Close(c.keys * 0.04, error)) << error;
        const std::vector<uint8_t> file = ReadBytes(path);
        const Parsed p = Parse(path);
        // One more than the key frames, for the metadata tag; this is also why key frame `i` is
        // tag `i + 1` below.
        ASSERT_EQ(p.tags.size(), static_cast<size_t>(c.keys) + 1);
        EXPECT_EQ(Number(p.meta, "filesize"), static_cast<double>(file.size()));
        const auto &positions = p.meta.Find("keyframes")->Find("filepositions")->elements;
        ASSERT_EQ(positions.size(), static_cast<size_t>(c.keys));
        for (int i = 0; i < c.keys; ++i) EXPECT_EQ(positions[i].number, static_cast<double>(p.tags[i + 1].offset));
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"k.flv"});
        if (c.keys == 2) {
            // Each frame's tag takes 3000 + 16 bytes: 11 of header, the first byte and 4 of
            // PreviousTagSize. What is left for the head must stay under 64 KiB.
            EXPECT_LT(file.size(), 2 * (frame.size() + 16) + 64 * 1024) << "the room claimed stays";
        }
        if (c.keys == 40) {
            smallest = std::min(smallest, file.size());
            largest = std::max(largest, file.size());
        }
    }
    // Two cases write 40 key frames: one pads 21 unused entries of 18 bytes, 378 in all, the other
    // has a head of the exact size.
    EXPECT_LT(largest - smallest, 1024u) << "40 key frames cost about the same, the room kept or not";
}

TEST(FlvWriter, TimestampsPastTheLow24BitsUseTheExtensionByte) {
    TempDir dir;
    flv::Writer w;
    std::string error;
    ASSERT_TRUE(w.Open(dir / "a.flv", VideoOnly(), error));
    const uint8_t frame[3] = {1, 2, 3};
    // The low 24 bits, 0x234567, go into the Timestamp field and 0x01 into the extension byte; a
    // writer that dropped the extension would make the time read back smaller.
    const uint32_t late = 0x01234567;  // about 5 hours
    ASSERT_TRUE(w.WriteVideo(0, true, frame, 3, error));
    ASSERT_TRUE(w.WriteVideo(late, true, frame, 3, error));
    ASSERT_TRUE(w.Close(late / 1000.0, error));
    const Parsed p = Parse(dir / "a.flv");
    ASSERT_EQ(p.tags.size(), 3u);
    EXPECT_EQ(p.tags[2].timestamp, late);
    // Both sides divide the same integer by 1000.0, so exact equality holds.
    EXPECT_EQ(p.meta.Find("keyframes")->Find("times")->elements[1].number, late / 1000.0);
}

// FFmpeg refuses an index of fewer than two entries, so such a file carries none.
TEST(FlvWriter, AnIndexOnlyFromTwoKeyFramesOn) {
    TempDir dir;
    const uint8_t frame[3] = {1, 2, 3};
    // Frames 0, 2 and 4 can be key frames, and the first `keys` of them are: with 2, the frames at
    // 0 and 80 ms. Each round replaces the file of the one before.
    for (int keys = 0; keys <= 3; ++keys) {
        SCOPED_TRACE(std::to_string(keys) + " key frame(s)");
        const std::string path = dir / "k.flv";
        flv::StreamInfo info;
        info.hasVideo = true;
        info.videoCodec = NORVANE_VIDEO_H263;
        flv::Writer w;
        std::string error;
        ASSERT_TRUE(w.Open(path, info, error)) << error;
        for (uint32_t i = 0; i < 6; ++i)
            ASSERT_TRUE(w.WriteVideo(i * 40, i % 2 == 0 && static_cast<int>(i / 2) < keys, frame, sizeof frame, error));
        ASSERT_TRUE(w.Close(0.24, error)) << error;
        const Parsed p = Parse(path);
        const amf0::Value *index = p.meta.Find("keyframes");
        // `hasKeyframes` is present in each round and tells whether there is an index, not whether
        // a key frame was written.
        EXPECT_EQ(p.meta.Find("hasKeyframes")->boolean, keys >= 2);
        if (keys < 2) {
            EXPECT_EQ(index, nullptr);
        } else {
            ASSERT_NE(index, nullptr);
            EXPECT_EQ(index->Find("times")->elements.size(), static_cast<size_t>(keys));
            EXPECT_EQ(index->Find("filepositions")->elements.size(), static_cast<size_t>(keys));
        }
    }
}

TEST(FlvWriter, AFailedRunLeavesTheTargetAsItWas) {
    const uint8_t frame[3] = {1, 2, 3};
    const struct {
        const char *what;
        // A plain function pointer, so the lambdas cannot capture and get the frame as an
        // argument.
        void (*run)(flv::Writer &, const uint8_t *);
    } cases[] = {
        {"destroyed without Close", [](flv::Writer &, const uint8_t *) {}},
        {"a tag that goes back in time",
         [](flv::Writer &w, const uint8_t *f) {
             std::string error;
             // The setup below has already written a frame at 40 ms, so 10 is out of order. The
             // failure drops the sink, and Close then finds the writer not open.
             EXPECT_FALSE(w.WriteVideo(10, true, f, 3, error));
             EXPECT_NE(error.find("order"), std::string::npos) << error;
             EXPECT_FALSE(w.Close(1, error)) << "a failed writer must not finish the file";
         }},
        {"sequence headers after a frame",
         [](flv::Writer &w, const uint8_t *f) {
             std::string error;
             EXPECT_FALSE(w.WriteHeaders({0, 1}, {}, error));
             // 100 ms would be in order after the frame at 40; the write fails because the refused
             // headers ended the run.
             EXPECT_FALSE(w.WriteVideo(100, true, f, 3, error));
         }},
        {"an explicit Abort",
         [](flv::Writer &w, const uint8_t *) {
             w.Abort();
             std::string error;
             EXPECT_FALSE(w.Close(1, error));
         }},
    };
    for (const auto &c : cases) {
        TempDir dir;
        const std::string path = dir / "out.flv";
        // Existing content shows that a failed run neither replaces nor empties the target.
        WriteBytes(path, {'o', 'l', 'd'});
        {
            // The inner scope destroys the writer before the folder is checked; for the first case
            // that destruction is the whole test.
            flv::Writer w;
            std::string error;
            ASSERT_TRUE(w.Open(path, VideoOnly(), error));
            ASSERT_TRUE(w.WriteVideo(40, true, frame, 3, error));
            c.run(w, frame);
        }
        EXPECT_EQ(ReadBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'})) << c.what;
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.flv"}) << c.what << ": scratch files left behind";
    }
}

// The path overload of Open returns false when it gets no sink, and the error has to name the
// path.
TEST(FlvWriter, ReportsAFolderItCannotWriteTo) {
    TempDir dir;
    flv::Writer w;
    std::string error;
    EXPECT_FALSE(w.Open(dir / "missing/out.flv", VideoOnly(), error));
    EXPECT_NE(error.find("missing/out.flv"), std::string::npos) << error;
}

// A stream that keeps what it is given, as a pipe's reader sees it.
class MemoryStream final : public nflv::Sink {
public:
    // Keeps references, because the writer owns the sink and destroys it at Close: the test reads
    // the bytes and the flag from its own variables afterwards.
    explicit MemoryStream(std::vector<uint8_t> &bytes, bool &committed) : bytes_(bytes), committed_(committed) {}
    // This answer makes the writer send the head at Open and pass Commit an empty one.
    bool Seekable() const override { return false; }
    bool Write(const uint8_t *data, size_t size, std::string &) override {
        EXPECT_FALSE(committed_) << "written after Commit";
        bytes_.insert(bytes_.end(), data, data + size);
        return true;
    }
    bool Commit(const std::vector<uint8_t> &head, std::string &) override {
        EXPECT_TRUE(head.empty()) << "a stream cannot take a head at the end";
        committed_ = true;
        return true;
    }

private:
    std::vector<uint8_t> &bytes_;
    bool &committed_;
};

// On a stream the head goes first and leaves out what only the end can tell, as
// ffmpeg's muxer does on a non-seekable output; every tag reaches the stream as it is written.
TEST(FlvWriter, OnAStreamTheHeadGoesFirstWithoutTheFieldsThatNeedSeeking) {
    std::vector<uint8_t> bytes;
    bool committed = false;
    flv::StreamInfo info = VideoOnly();
    info.hasAudio = true;
    info.audioCodec = NORVANE_AUDIO_AAC;
    info.sampleRate = 32000;
    info.stereo = true;
    flv::Writer w;
    std::string error;
    ASSERT_TRUE(w.Open(std::make_unique<MemoryStream>(bytes, committed), info, error)) << error;
    // Taken before any tag is written, so it measures just what Open sent.
    const size_t headSize = bytes.size();
    ASSERT_GT(headSize, 13u) << "the header and onMetaData go out at Open";
    const uint8_t frame[3] = {1, 2, 3};
    ASSERT_TRUE(w.WriteHeaders({}, {0x12, 0x10}, error));
    ASSERT_TRUE(w.WriteVideo(0, true, frame, 3, error));
    const size_t afterFrame = bytes.size();
    // The AAC header tag takes 18 bytes and the video tag 19. The empty video header adds nothing,
    // so the stream has grown by 37 bytes before Close.
    EXPECT_EQ(afterFrame, headSize + (11 + 1 + 2 + 4) + (11 + 1 + 3 + 4)) << "tags go out as they are written";
    ASSERT_TRUE(w.WriteAudio(20, frame, 3, error));
    ASSERT_TRUE(w.WriteVideo(40, false, frame, 3, error));
    ASSERT_TRUE(w.Close(0.08, error)) << error;
    EXPECT_TRUE(committed);

    TempDir dir;
    WriteBytes(dir / "s.flv", bytes);
    const Parsed p = Parse(dir / "s.flv");
    EXPECT_EQ(p.flags, 0x05);
    // The metadata, the AAC sequence header, and the video, audio and video frames.
    ASSERT_EQ(p.tags.size(), 5u);
    EXPECT_EQ(p.tags[0].offset, 13u);
    // These depend on the duration, the file size or the tags still to come, none of which is
    // known at Open.
    for (const char *absent : {"duration", "filesize", "keyframes", "hasKeyframes", "videodatarate", "audiodatarate"})
        EXPECT_EQ(p.meta.Find(absent), nullptr) << absent;
    EXPECT_EQ(Number(p.meta, "width"), 16);
    EXPECT_EQ(Number(p.meta, "audiosamplerate"), 32000);
    EXPECT_EQ(p.tags.back().timestamp, 40u);
}

TEST(FlvWriter, RefusesAFrameTooLargeForOneTag) {
    TempDir dir;
    flv::Writer w;
    std::string error;
    ASSERT_TRUE(w.Open(dir / "a.flv", VideoOnly(), error));
    // The payload alone would just fit the 24-bit size; with the tag's first byte it is 16777216,
    // one more than the field can hold.
    const std::vector<uint8_t> huge(flv::kMaxTagDataSize, 0);
    EXPECT_FALSE(w.WriteVideo(0, true, huge.data(), huge.size(), error));
    EXPECT_NE(error.find("tag size"), std::string::npos) << error;
}

}  // namespace
