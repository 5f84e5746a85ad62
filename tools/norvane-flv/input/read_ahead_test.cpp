// SPDX-License-Identifier: LGPL-2.1-or-later
// The reading thread: the same events in the same order, the last picture kept
// while later events come, the inner input's failure passed on, and a stop
// that ends a wait.
#include "input/read_ahead.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <new>
#include <thread>
#include <vector>

namespace {

using nflv::Event;

// Pictures of 2x1 pixels whose bytes are the event number; every third event is samples.
class Counting final : public nflv::Input {
public:
    Counting(int events, std::string failure = "", bool hang = false, std::string early = "", bool throws = false)
        : events_(events), failure_(std::move(failure)), hang_(hang), early_(std::move(early)), throws_(throws) {}
    const nflv::SourceInfo &Source() const override { return info_; }
    std::string EndedEarly() const override { return n_ == events_ ? early_ : std::string(); }
    bool Start(const nflv::Target &, std::string &) override { return true; }
    bool Read(Event &e, std::string &error) override {
        if (n_ == events_) {
            // A source that says nothing for a while, as a pipe can.
            if (hang_) std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (throws_) throw std::bad_alloc();
            error = failure_;
            return false;
        }
        const int n = n_++;
        if (n % 3 == 2) {
            pcm_.assign(6, static_cast<int16_t>(n));
            e.kind = Event::kSamples;
            e.pcm = pcm_.data();
            e.frames = 3;
        } else {
            picture_.assign(8, static_cast<uint8_t>(n));
            e.kind = Event::kPicture;
            e.bgra = picture_.data();
            e.time = n / 10.0;
            e.duration = 0.1;
        }
        return true;
    }

private:
    nflv::SourceInfo info_;
    int events_, n_ = 0;
    std::string failure_;
    bool hang_;
    std::string early_;
    bool throws_;
    std::vector<uint8_t> picture_;
    std::vector<int16_t> pcm_;
};

nflv::Target Small() {
    nflv::Target t;
    t.video = t.audio = true;
    t.width = 2;
    t.height = 1;
    t.channels = 2;
    return t;
}

// Why a network input ended before its end comes through the reading thread and
// -t, so that the run still reports it after finishing the file.
TEST(ReadAhead, SaysWhyTheInputEndedEarlyThroughTrim) {
    const volatile std::sig_atomic_t stop = 0;
    auto in = nflv::ReadAhead(nflv::Trim(std::make_unique<Counting>(6, "", false, "no data for 2 s"), 0, 100), stop);
    nflv::Target target = Small();
    target.sampleRate = 10;
    std::string error;
    ASSERT_TRUE(in->Start(target, error)) << error;
    Event e;
    int events = 0;
    while (in->Read(e, error)) ++events;
    EXPECT_EQ(events, 6);
    EXPECT_EQ(error, "");
    EXPECT_EQ(in->EndedEarly(), "no data for 2 s");
}

TEST(ReadAhead, HandsOutTheSameEventsInOrderAndKeepsTheLastPicture) {
    for (const char *failure : {"", "cannot read input 'x'"}) {
        SCOPED_TRACE(failure);
        volatile std::sig_atomic_t stop = 0;
        auto in = nflv::ReadAhead(std::make_unique<Counting>(200, failure), stop);
        std::string error;
        ASSERT_TRUE(in->Start(Small(), error));
        EXPECT_TRUE(in->KeepsLastPicture());
        Event e;
        const uint8_t *held = nullptr;
        int n = 0, heldNumber = -1;
        while (in->Read(e, error)) {
            // The picture before this event is still as it was handed out.
            if (held) {
                EXPECT_EQ(std::vector<uint8_t>(held, held + 8), std::vector<uint8_t>(8, heldNumber));
            }
            if (n % 3 == 2) {
                ASSERT_EQ(e.kind, Event::kSamples);
                ASSERT_EQ(e.frames, 3);
                EXPECT_EQ(std::vector<int16_t>(e.pcm, e.pcm + 6), std::vector<int16_t>(6, n));
            } else {
                ASSERT_EQ(e.kind, Event::kPicture);
                EXPECT_EQ(e.time, n / 10.0);
                EXPECT_EQ(std::vector<uint8_t>(e.bgra, e.bgra + 8), std::vector<uint8_t>(8, n));
                held = e.bgra;
                heldNumber = n;
            }
            ++n;
        }
        EXPECT_EQ(n, 200);
        EXPECT_EQ(error, failure);
    }
}

// What the input throws on the reading thread ends the input there, with a message.
TEST(ReadAhead, AnInputOutOfMemoryEndsWithAMessageNotAnAbort) {
    const volatile std::sig_atomic_t stop = 0;
    auto in = nflv::ReadAhead(std::make_unique<Counting>(5, "", false, "", true), stop);
    std::string error;
    ASSERT_TRUE(in->Start(Small(), error)) << error;
    Event e;
    int events = 0;
    while (in->Read(e, error)) ++events;
    EXPECT_EQ(events, 5);
    EXPECT_EQ(error, "not enough memory to read the input");
}

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// As in the program, the flag is set by a signal handler on the waiting thread.
TEST(ReadAhead, AStopEndsAWaitForAnInputThatGivesNothing) {
    struct sigaction action {}, old {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
    g_stop = 0;
    auto in = nflv::ReadAhead(std::make_unique<Counting>(1, "", true), g_stop);
    std::string error;
    ASSERT_TRUE(in->Start(Small(), error));
    Event e;
    ASSERT_TRUE(in->Read(e, error));
    const pthread_t reader = pthread_self();
    std::thread later([reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pthread_kill(reader, SIGUSR1);
    });
    EXPECT_FALSE(in->Read(e, error));
    EXPECT_EQ(error, "interrupted");
    later.join();
    sigaction(SIGUSR1, &old, nullptr);
}

// An input inside a read that does not come back until `release` is set, as a
// pipe whose writer went quiet.
class Quiet final : public nflv::Input {
public:
    Quiet(std::atomic<bool> &entered, std::atomic<bool> &release) : entered_(entered), release_(release) {}
    const nflv::SourceInfo &Source() const override { return info_; }
    bool Start(const nflv::Target &, std::string &) override { return true; }
    bool Read(Event &, std::string &) override {
        entered_ = true;
        while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return false;
    }

private:
    nflv::SourceInfo info_;
    std::atomic<bool> &entered_, &release_;
};

TEST(ReadAhead, TheEndDoesNotWaitForeverForAReadThatDoesNotComeBack) {
    static std::atomic<bool> entered{false}, release{false};
    volatile std::sig_atomic_t stop = 1;
    const auto begin = std::chrono::steady_clock::now();
    {
        auto in = nflv::ReadAhead(std::make_unique<Quiet>(entered, release), stop);
        std::string error;
        ASSERT_TRUE(in->Start(Small(), error));
        while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Event e;
        EXPECT_FALSE(in->Read(e, error));
        EXPECT_EQ(error, "interrupted");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
    // The thread left behind ends once its read returns, and takes what it held with it.
    release = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace
