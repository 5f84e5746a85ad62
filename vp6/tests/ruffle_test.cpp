// SPDX-License-Identifier: LGPL-2.1-or-later
// Our VP6 and VP6-alpha streams through the decoder of the Ruffle Flash
// player (the nihav-vp6 crates) against libavcodec's: every visible pixel of
// every frame alike, and the encoder's reconstruction libavcodec's picture.
// Runs when NORVANE_RUFFLE_VP6 names a checkout of nihav-vp6; the decoding
// program (ruffle/main.rs, ours) is built against it with cargo, offline.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "encoder/encoder.h"
#include "ffdecode.h"
#include "synthetic.h"
#include "vp6_codec.h"

#ifndef VP6_RUFFLE_DRIVER_SOURCE
#error "VP6_RUFFLE_DRIVER_SOURCE names ruffle/main.rs"
#endif

namespace {

// Runs argv[0] with the arguments as given (no shell), output to log; false
// when it fails or outlives the limit.
bool run_program(const std::vector<std::string> &args, const std::string &log, int limit_seconds) {
    // The pointers borrow the strings in args, which outlive the call. The array is made before
    // the fork, so that the child has nothing left to allocate for it, and execvp needs the
    // closing null.
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // Both output streams share one descriptor, so errors and normal output land in the log in
        // the order written. If the log cannot be opened, the child keeps the parent's streams.
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers
        // inherited from the test process, and the nonzero code makes the parent return false.
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
    int status = 0;
    // With WNOHANG, 0 means that the child is still running. Polling is what lets the deadline be
    // checked, at the price of noticing the end up to about 20 ms late.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // The killed child must still be waited for, or it would stay behind as a zombie.
            waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Returns the whole file as bytes; one that cannot be opened reads as an empty string, so a
// missing log merely leaves a failure message without details.
std::string read_all(const std::string &path) {
    std::string s;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

// A TOML basic string.
std::string toml_string(const std::string &s) {
    std::string o = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
            o += buf;
        } else {
            o += c;
        }
    }
    return o + "\"";
}

// Builds the decoding program once for the whole suite and keeps the result in static members, as
// gtest makes a new fixture object for each test. The suite set-up only records what happened;
// SetUp then turns that into a skip or a failure.
class RuffleVp6 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char *checkout = std::getenv("NORVANE_RUFFLE_VP6");
        if (!checkout || !*checkout) return;
        // mkdtemp writes the final name over the X characters, hence a writable array. If it
        // fails, built_ stays false and SetUp reports a failure.
        char tmpl[] = "/tmp/norvane-ruffle-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir_ = tmpl;
        const std::string root = checkout;
        mkdir((dir_ + "/src").c_str(), 0700);
        // The temporary stream is closed at the end of the statement, so the source is on disk
        // before cargo starts. The same holds for the manifest below.
        std::ofstream(dir_ + "/src/main.rs") << read_all(VP6_RUFFLE_DRIVER_SOURCE);
        // The empty workspace table makes this package its own workspace root, so cargo does not
        // look for one in the directories above.
        std::ofstream(dir_ + "/Cargo.toml")
            << "[package]\nname = \"ruffle_vp6\"\nversion = \"0.1.0\"\nedition = \"2018\"\n\n[dependencies]\n"
            << "nihav_core = { path = " << toml_string(root + "/nihav-core") << " }\n"
            << "nihav_duck = { path = " << toml_string(root + "/nihav-duck") << " }\n\n[workspace]\n";
        build_log_ = dir_ + "/build.log";
        built_ = run_program({"cargo", "build", "--offline", "--release", "--quiet", "--manifest-path",
                              dir_ + "/Cargo.toml", "--target-dir", dir_ + "/target"},
                             build_log_, 600);
    }
    static void TearDownTestSuite() {
        // dir_ is empty when no directory was made, and then there is nothing to remove.
        if (!dir_.empty()) run_program({"rm", "-rf", dir_}, "/dev/null", 60);
    }
    void SetUp() override {
        if (!std::getenv("NORVANE_RUFFLE_VP6") || !*std::getenv("NORVANE_RUFFLE_VP6"))
            GTEST_SKIP() << "set NORVANE_RUFFLE_VP6 to a checkout of ruffle-rs/nihav-vp6 to compare with Ruffle's decoder";
        ASSERT_TRUE(built_) << "cargo build of the Ruffle driver failed:\n" << read_all(build_log_);
    }
    static std::string driver() { return dir_ + "/target/release/ruffle_vp6"; }
    static std::string dir_, build_log_;
    static bool built_;
};
std::string RuffleVp6::dir_, RuffleVp6::build_log_;
bool RuffleVp6::built_ = false;

struct Case {
    int w, h, kbps;
    bool alpha;
    int speed = 1;
    bool scene_returns = false;  // a still scene, another one in frames 8..15, then the first from the golden frame
};

// Encodes `frames` frames as the library lays out FLV tag bodies (without
// the size-adjustment byte) and checks both decoders on them.
void compare(const std::string &dir, const std::string &driver, const Case &c, int frames) {
    const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h) + " " + std::to_string(c.kbps) + "k" +
                             (c.alpha ? " alpha" : "") + " speed " + std::to_string(c.speed) +
                             (c.scene_returns ? " scene returns" : "");
    // The alpha stream is coded at whole macroblocks: 330x200 becomes 336x208. The colour encoder
    // is given the real size.
    const int aw = (c.w + 15) / 16 * 16, ah = (c.h + 15) / 16 * 16;
    vp6::EncoderSettings cs, as;
    cs.width = c.w;
    cs.height = c.h;
    // With alpha, the rate is split 85 to 15 between the streams: 1000 kbit/s gives 850 for colour
    // and 150 for alpha.
    cs.target_kbps = c.alpha ? c.kbps * 85 / 100 : c.kbps;
    as.width = aw;
    as.height = ah;
    as.luma_only = true;
    as.target_kbps = c.kbps * 15 / 100;
    cs.speed = as.speed = c.speed;
    vp6::Encoder colour, alpha;
    ASSERT_TRUE(colour.begin(cs));
    if (c.alpha) {
        ASSERT_TRUE(alpha.begin(as));
    }
    FfVp6Decoder ff(c.alpha, vp6codec::SizeAdjustment(c.w, c.h));
    std::vector<uint8_t> bgra, yuy2(static_cast<size_t>(aw) * ah * 2);
    // Both streams cover the same number of macroblocks, so one bound serves both buffers.
    std::vector<uint8_t> cbuf(vp6::Encoder::max_frame_bytes(aw / 16, ah / 16)), abuf(cbuf.size());
    vp6::Dsp dsp;
    vp6::dsp_init(dsp, vp6::cpu_flags());
    std::string stream, expected;
    const int cw = (c.w + 1) / 2, ch = (c.h + 1) / 2;
    for (int n = 0; n < frames; ++n) {
        synthetic_frame(c.w, c.h, !c.scene_returns ? n : n >= 8 && n < 16 ? 500 : 0, bgra);
        vp6::bgra_to_yuv420(dsp, bgra.data(), c.w * 4, c.w, c.h, colour.input());
        bool key = false;
        const size_t nc = colour.encode(false, cbuf.data(), cbuf.size(), &key);
        ASSERT_GT(nc, 0u) << name << " frame " << n;
        std::string body;
        if (c.alpha) {
            // The alpha picture as the library builds it: padding right and below.
            std::fill(yuy2.begin(), yuy2.end(), 0);
            // Alpha is the fourth byte of a BGRA pixel and goes to the luma byte of a YUY2 pixel.
            // The row lengths differ: at 330 wide, the first pixel of row 1 is read from byte 1323
            // and written to byte 672.
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x) yuy2[(static_cast<size_t>(y) * aw + x) * 2] = bgra[(static_cast<size_t>(y) * c.w + x) * 4 + 3];
            vp6::yuy2_to_yuv420(yuy2.data(), aw * 2, aw, ah, alpha.input());
            bool akey = false;
            // A colour key frame forces one in the alpha stream too.
            const size_t na = alpha.encode(key, abuf.data(), abuf.size(), &akey);
            ASSERT_GT(na, 0u) << name << " frame " << n;
            // The colour payload's length comes first, in three bytes with the highest first, to
            // mark where the alpha payload begins: 70000 is written as 01 11 70 in hexadecimal.
            body += static_cast<char>(nc >> 16);
            body += static_cast<char>(nc >> 8);
            body += static_cast<char>(nc);
            body.append(reinterpret_cast<const char *>(cbuf.data()), nc);
            body.append(reinterpret_cast<const char *>(abuf.data()), na);
        } else {
            body.append(reinterpret_cast<const char *>(cbuf.data()), nc);
        }
        ASSERT_TRUE(ff.decode(reinterpret_cast<const uint8_t *>(body.data()), body.size())) << name << " frame " << n;
        // In the file for the driver, each body follows its length as four bytes in host order.
        const uint32_t size = static_cast<uint32_t>(body.size());
        stream.append(reinterpret_cast<const char *>(&size), 4);
        stream += body;
        // Only visible pixels are gathered, row by row, because the decoder's stride may be wider
        // than the picture. Plane 3, the alpha, has the full size like luma.
        for (int p = 0; p < (c.alpha ? 4 : 3); ++p) {
            const int pw = p == 1 || p == 2 ? cw : c.w, ph = p == 1 || p == 2 ? ch : c.h;
            for (int y = 0; y < ph; ++y)
                expected.append(reinterpret_cast<const char *>(ff.plane(p) + static_cast<ptrdiff_t>(y) * ff.stride(p)), pw);
            // No drift: the encoder predicts from what libavcodec decodes.
            const vp6::Picture &rec = p < 3 ? colour.reconstruction() : alpha.reconstruction();
            // Alpha was coded as the luma of its own encoder, so the decoder's plane 3 is compared
            // with plane 0 there.
            const int rp = p < 3 ? p : 0;
            for (int y = 0; y < ph; ++y)
                ASSERT_EQ(0, std::memcmp(rec.plane[rp].row(y), ff.plane(p) + static_cast<ptrdiff_t>(y) * ff.stride(p), pw))
                    << name << ": reconstruction drifts from libavcodec in frame " << n << ", plane " << p << ", row " << y;
        }
    }
    // The name carries all the case's parameters, so that the files of one case do not overwrite
    // another's in the shared directory.
    const std::string in = dir + "/" + std::to_string(c.w) + "x" + std::to_string(c.h) + "-" + std::to_string(c.kbps) +
                           (c.alpha ? "a" : "") + "-" + std::to_string(c.speed) + (c.scene_returns ? "r" : "") +
                           ".vp6", out = in + ".yuv";
    std::ofstream(in, std::ios::binary) << stream;
    ASSERT_TRUE(run_program({driver, std::to_string(c.w), std::to_string(c.h), c.alpha ? "1" : "0", in, out},
                            in + ".log", 120))
        << name << ": Ruffle's decoder failed: " << read_all(in + ".log");
    const std::string got = read_all(out);
    // Equal sizes are required first, as the loop below indexes both strings by the length of one.
    ASSERT_EQ(got.size(), expected.size()) << name;
    const size_t frame_bytes = expected.size() / frames;
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != expected[i]) {
            // Turns the byte offset into a plane and a position by taking off whole planes. At
            // 176x144, offset 30000 in a frame is past the 25344 luma bytes, which leaves 4656 in
            // plane 1, 88 wide: column 80, row 52.
            size_t o = i % frame_bytes;
            int plane = 0;
            const size_t sizes[4] = {static_cast<size_t>(c.w) * c.h, static_cast<size_t>(cw) * ch,
                                     static_cast<size_t>(cw) * ch, static_cast<size_t>(c.w) * c.h};
            while (o >= sizes[plane]) o -= sizes[plane++];
            const int pw = plane == 1 || plane == 2 ? cw : c.w;
            FAIL() << name << ": Ruffle's decode differs from libavcodec's in frame " << i / frame_bytes << ", plane "
                   << plane << " at (" << o % pw << ", " << o / pw << ")";
        }
}

// A fatal assertion inside compare returns from that call only, so the remaining cases still run
// and one failure does not hide another.
TEST_F(RuffleVp6, EveryFrameAlikeColourAndAlpha) {
    // The tests' sizes and the camera corpus's (../shared/media/natural.sh).
    const int sizes[][2] = {{640, 480}, {720, 404}, {330, 200}, {176, 144}, {768, 576}, {640, 360}, {568, 320}, {560, 320}};
    const int rates[3] = {300, 1000, 3000};
    for (const auto &sz : sizes)
        for (int kbps : rates)
            for (bool alpha : {false, true}) compare(dir_, driver(), Case{sz[0], sz[1], kbps, alpha}, 40);
    // The thorough speed's tools: four-vector macroblocks, coded trials.
    for (bool alpha : {false, true}) compare(dir_, driver(), Case{330, 200, 1000, alpha, 0}, 40);
    // Golden-frame macroblocks, in both streams of VP6 with alpha.
    for (bool alpha : {false, true}) compare(dir_, driver(), Case{176, 144, 1000, alpha, 1, true}, 24);
}

}  // namespace
