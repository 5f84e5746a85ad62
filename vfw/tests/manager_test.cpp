// SPDX-License-Identifier: LGPL-2.1-or-later
// The compressor manager against a family of small function drivers that
// record what they receive and check the order a function driver relies on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vfw_calls.h"
#include "vp6_codec.h"

namespace {

constexpr DWORD Fcc(char a, char b, char c, char d) { return vp6codec::FourCC(a, b, c, d); }

constexpr DWORD kVidc = Fcc('v', 'i', 'd', 'c');
constexpr DWORD kAudc = Fcc('a', 'u', 'd', 'c');
// A driver's number indexes behaviour_, state_ and kProcs unchecked, so it must lie in 0..4.
// Raising the count also needs another Proc in the kProcs initialiser, or the added entries are
// null.
constexpr int kDrivers = 5;

// One driver call as Handle received it. DRV_OPEN, ICM_COMPRESS and ICM_DECOMPRESS pass a pointer
// to a structure that belongs to the call, so its contents are copied into the matching member,
// where tests can look at them after the call has returned. The members that don't match the
// message stay zeroed.
struct Event {
    int driver;
    UINT msg;
    DWORD_PTR id;
    HDRVR hdrvr;
    LPARAM p1, p2;
    ICOPEN open{};              // DRV_OPEN
    ICCOMPRESS compress{};      // ICM_COMPRESS
    ICDECOMPRESS decompress{};  // ICM_DECOMPRESS
};

// The tests fill this by position, so the order of the members counts: {false, false, true} is a
// driver that loads and opens but answers queries with ICERR_BADFORMAT.
struct Behaviour {
    bool refuseLoad = false;
    bool refuseOpen = false;
    bool refuseQuery = false;
};

// What every driver of the family shares. Besides recording, it checks what
// a function driver may rely on: loaded before opened, opened before
// messages, every instance closed before it is freed, ids as it gave them.
class Family {
public:
    // A driver procedure has no context argument, so Proc finds the recorder through this one
    // object. It lives as long as the program, and what one test leaves in it is there for the
    // next until Reset.
    static Family &Get() {
        static Family family;
        return family;
    }

    // Forgets loads and open ids without telling the manager, so call it only when no driver is
    // loaded and no driver call is running: a driver the manager still holds loaded would next be
    // reported as opened before loaded. Since opens returns to 0, the first id of driver 1 is
    // 200001 again after a reset.
    void Reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
        for (auto &b : behaviour_) b = Behaviour{};
        for (auto &s : state_) s = State{};
        violations_.clear();
        hook = nullptr;
        record = true;
    }

    void Set(int driver, Behaviour b) {
        std::lock_guard<std::mutex> lock(mutex_);
        behaviour_[driver] = b;
    }

    // Checks a message against state_, updates it, records the event and answers. A broken rule
    // only adds a line to violations_; the message is still answered as usual, so the manager
    // carries on and TearDown reports the text.
    LRESULT Handle(int driver, DWORD_PTR id, HDRVR hdrvr, UINT msg, LPARAM p1, LPARAM p2) {
        // The hook may call the manager, which can come back into Handle on the same thread.
        // mutex_ isn't recursive, so the lock has to wait until the hook has returned. Events of
        // such nested calls therefore stand before the event of the message that caused them.
        if (hook) hook(driver, msg);
        std::lock_guard<std::mutex> lock(mutex_);
        State &s = state_[driver];
        const Behaviour &b = behaviour_[driver];
        Event e{driver, msg, id, hdrvr, p1, p2};
        LRESULT result = ICERR_OK;
        switch (msg) {
        case DRV_LOAD:
            if (s.loaded) Violation(driver, "loaded twice");
            if (b.refuseLoad) {
                result = 0;
                break;
            }
            s.loaded = true;
            ++s.loads;
            result = 1;
            break;
        case DRV_ENABLE:
            if (!s.loaded) Violation(driver, "enabled before loaded");
            result = 1;
            break;
        case DRV_DISABLE:
            if (!s.loaded) Violation(driver, "disabled while not loaded");
            result = 1;
            break;
        case DRV_FREE:
            if (!s.loaded) Violation(driver, "freed while not loaded");
            if (!s.open.empty()) Violation(driver, "freed with open instances");
            s.loaded = false;
            ++s.frees;
            result = 1;
            break;
        case DRV_OPEN:
            if (!s.loaded) Violation(driver, "opened before loaded");
            if (id != 0) Violation(driver, "DRV_OPEN with an id");
            std::memcpy(&e.open, reinterpret_cast<const void *>(p2), sizeof e.open);
            if (b.refuseOpen) {
                result = 0;
                break;
            }
            // The id names driver and instance: the third open of driver 1 gives 2 * 100000 + 3 =
            // 200003. It is never 0, which would read as a refusal, and opens only grows between
            // resets, so a closed id doesn't come back and a late message to it is noticed. The
            // ranges stay apart for fewer than 100000 opens per driver.
            result = static_cast<LRESULT>((driver + 1) * 100000 + ++s.opens);
            s.open[static_cast<DWORD_PTR>(result)] = hdrvr;
            break;
        case DRV_CLOSE:
            // The check needs the entry that the next line erases; in the other order a proper
            // close would count as a message to an unknown id.
            CheckInstance(driver, s, id, hdrvr);
            s.open.erase(id);
            result = 1;
            break;
        default:
            CheckInstance(driver, s, id, hdrvr);
            if (msg == ICM_COMPRESS_QUERY || msg == ICM_DECOMPRESS_QUERY) {
                result = b.refuseQuery ? ICERR_BADFORMAT : ICERR_OK;
            } else if (msg == ICM_COMPRESS) {
                std::memcpy(&e.compress, reinterpret_cast<const void *>(p1), sizeof e.compress);
                result = 0x51;
            } else if (msg == ICM_DECOMPRESS) {
                std::memcpy(&e.decompress, reinterpret_cast<const void *>(p1), sizeof e.decompress);
                result = 0x52;
            } else {
                // Any other message answers with the id it reached, to show
                // which instance got it.
                result = static_cast<LRESULT>(id);
            }
            break;
        }
        // Only the event list depends on record; loads, frees, open ids and violations are kept
        // either way, and the threaded tests go by those.
        if (record) events_.push_back(e);
        return result;
    }

    // Returns a copy made under the lock, so the caller can walk it while drivers go on recording.
    // A test has to ask again to see later events.
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<std::string> Violations() {
        std::lock_guard<std::mutex> lock(mutex_);
        return violations_;
    }
    int Loads(int driver) {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_[driver].loads;
    }
    int Frees(int driver) {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_[driver].frees;
    }
    size_t OpenInstances(int driver) {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_[driver].open.size();
    }

    // Runs inside every driver call before anything is recorded, with no
    // lock of the family held.
    std::function<void(int driver, UINT msg)> hook;
    std::atomic<bool> record{true};

private:
    struct State {
        bool loaded = false;
        int loads = 0;
        int frees = 0;
        int opens = 0;
        std::map<DWORD_PTR, HDRVR> open;  // id -> the handle it was opened with
    };

    // Looks the id up among the instances now open and compares the handle with the one DRV_OPEN
    // brought. That catches a message after the close as well as a right id under a wrong handle.
    // Like Violation, it expects the caller to hold mutex_.
    void CheckInstance(int driver, State &s, DWORD_PTR id, HDRVR hdrvr) {
        auto it = s.open.find(id);
        if (it == s.open.end())
            Violation(driver, "message to an unknown id");
        else if (it->second != hdrvr)
            Violation(driver, "message with another instance's handle");
    }
    void Violation(int driver, const std::string &what) {
        violations_.push_back("driver " + std::to_string(driver) + ": " + what);
    }

    std::mutex mutex_;
    std::vector<Event> events_;
    Behaviour behaviour_[kDrivers];
    State state_[kDrivers];
    std::vector<std::string> violations_;
};

// Each N gives a function with an address of its own, so the manager sees separate drivers
// although they all end in the same Handle.
template <int N>
LRESULT CALLBACK Proc(DWORD_PTR id, HDRVR hdrvr, UINT msg, LPARAM p1, LPARAM p2) {
    return Family::Get().Handle(N, id, hdrvr, msg, p1, p2);
}

const DRIVERPROC kProcs[kDrivers] = {&Proc<0>, &Proc<1>, &Proc<2>, &Proc<3>, &Proc<4>};

LPARAM AsParam(DRIVERPROC proc) { return reinterpret_cast<LPARAM>(proc); }

// Message names, so that a sequence reads as it is meant.
std::string Name(UINT msg) {
    switch (msg) {
    case DRV_LOAD: return "LOAD";
    case DRV_ENABLE: return "ENABLE";
    case DRV_OPEN: return "OPEN";
    case DRV_CLOSE: return "CLOSE";
    case DRV_DISABLE: return "DISABLE";
    case DRV_FREE: return "FREE";
    case ICM_COMPRESS_QUERY: return "COMPRESS_QUERY";
    case ICM_DECOMPRESS_QUERY: return "DECOMPRESS_QUERY";
    case ICM_COMPRESS: return "COMPRESS";
    case ICM_DECOMPRESS: return "DECOMPRESS";
    default: return "msg " + std::to_string(msg);
    }
}

// "2:OPEN" for driver 2's DRV_OPEN.
std::vector<std::string> Sequence(const std::vector<Event> &events) {
    std::vector<std::string> out;
    for (const auto &e : events) out.push_back(std::to_string(e.driver) + ":" + Name(e.msg));
    return out;
}

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override { family().Reset(); }
    void TearDown() override {
        // Removes the pairs these tests install under before the violations are read, so the
        // closing DRV_DISABLE and DRV_FREE are checked as well. A test that installs under another
        // handler must add it here, or its driver stays installed for the tests that follow.
        for (DWORD type : {kVidc, kAudc})
            for (DWORD handler : {Fcc('v', 'p', '6', '2'), Fcc('a', 'b', 'c', 'd'), Fcc('x', 'y', 'z', 'w')})
                ICRemove(type, handler, 0);
        EXPECT_EQ(family().Violations(), std::vector<std::string>{});
        family().hook = nullptr;
    }
    static Family &family() { return Family::Get(); }
};

TEST_F(ManagerTest, LocateAsksTheDriversOfThePairInInstallationOrder) {
    const DWORD vp62 = Fcc('v', 'p', '6', '2');
    // One ICLocate call against the four drivers installed below. The sequence is the complete
    // list of driver calls it may cause, so what is absent counts too: after a refused query there
    // is a CLOSE but no DISABLE or FREE, and after a refused open there is no CLOSE.
    struct Case {
        const char *what;
        DWORD handler;
        WORD mode;
        std::vector<std::pair<int, Behaviour>> behaviour;
        int expected;  // the driver whose handle comes back, -1 for none
        std::vector<std::string> sequence;
    } cases[] = {
        {"the first of the pair that accepts", vp62, ICMODE_COMPRESS, {}, 1,
         {"1:LOAD", "1:ENABLE", "1:OPEN", "1:COMPRESS_QUERY"}},
        {"handler case does not matter", Fcc('V', 'P', '6', '2'), ICMODE_DECOMPRESS, {}, 1,
         {"1:LOAD", "1:ENABLE", "1:OPEN", "1:DECOMPRESS_QUERY"}},
        {"a refused query closes that driver and asks the next", vp62, ICMODE_COMPRESS,
         {{1, {false, false, true}}}, 2,
         {"1:LOAD", "1:ENABLE", "1:OPEN", "1:COMPRESS_QUERY", "1:CLOSE", "2:LOAD", "2:ENABLE", "2:OPEN",
          "2:COMPRESS_QUERY"}},
        {"a refused open asks the next", vp62, ICMODE_FASTDECOMPRESS, {{1, {false, true, false}}}, 2,
         {"1:LOAD", "1:ENABLE", "1:OPEN", "2:LOAD", "2:ENABLE", "2:OPEN", "2:DECOMPRESS_QUERY"}},
        {"a refused load asks the next", vp62, ICMODE_COMPRESS, {{1, {true, false, false}}}, 2,
         {"1:LOAD", "2:LOAD", "2:ENABLE", "2:OPEN", "2:COMPRESS_QUERY"}},
        {"handler 0 asks every driver of the type", 0, ICMODE_DECOMPRESS, {{0, {false, false, true}}}, 1,
         {"0:LOAD", "0:ENABLE", "0:OPEN", "0:DECOMPRESS_QUERY", "0:CLOSE", "1:LOAD", "1:ENABLE", "1:OPEN",
          "1:DECOMPRESS_QUERY"}},
        {"nobody accepts", vp62, ICMODE_COMPRESS, {{1, {false, false, true}}, {2, {false, false, true}}}, -1,
         {"1:LOAD", "1:ENABLE", "1:OPEN", "1:COMPRESS_QUERY", "1:CLOSE", "2:LOAD", "2:ENABLE", "2:OPEN",
          "2:COMPRESS_QUERY", "2:CLOSE"}},
        {"a mode without a query opens nothing", vp62, ICMODE_QUERY, {}, -1, {}},
        {"no driver of the pair", Fcc('n', 'o', 'n', 'e'), ICMODE_COMPRESS, {}, -1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        family().Reset();
        for (const auto &[driver, b] : c.behaviour) family().Set(driver, b);
        // 0: vidc/abcd, 1: vidc/vp62, 2: vidc/VP62, 3: audc/vp62 (another type, never asked).
        ASSERT_TRUE(ICInstall(kVidc, Fcc('a', 'b', 'c', 'd'), AsParam(kProcs[0]), nullptr, ICINSTALL_FUNCTION));
        ASSERT_TRUE(ICInstall(kVidc, vp62, AsParam(kProcs[1]), nullptr, ICINSTALL_FUNCTION));
        ASSERT_TRUE(ICInstall(kVidc, Fcc('V', 'P', '6', '2'), AsParam(kProcs[2]), nullptr, ICINSTALL_FUNCTION));
        ASSERT_TRUE(ICInstall(kAudc, vp62, AsParam(kProcs[3]), nullptr, ICINSTALL_FUNCTION));

        BITMAPINFOHEADER in{}, out{};
        HIC hic = ICLocate(kVidc, c.handler, &in, &out, c.mode);
        const auto events = family().Events();
        EXPECT_EQ(Sequence(events), c.sequence);
        if (c.expected < 0) {
            EXPECT_EQ(hic, nullptr);
        } else {
            ASSERT_NE(hic, nullptr);
            // Handle has no case for this message and answers with the id. When driver 1 is
            // expected, that is 2 * 100000 + 1 = 200001, its first instance since the reset.
            EXPECT_EQ(ICSendMessage(hic, ICM_USER + 100, 0, 0), (c.expected + 1) * 100000 + 1)
                << "the handle reaches the driver that accepted";
            for (const auto &e : events) {
                if (e.msg == DRV_OPEN) {
                    EXPECT_EQ(e.open.dwSize, sizeof(ICOPEN));
                    EXPECT_EQ(e.open.fccType, kVidc);
                    EXPECT_EQ(e.open.dwVersion, 0x0104u);
                    EXPECT_EQ(e.open.dwFlags, c.mode) << "the mode goes to DRV_OPEN";
                }
                if (e.msg == ICM_COMPRESS_QUERY || e.msg == ICM_DECOMPRESS_QUERY) {
                    EXPECT_EQ(e.p1, reinterpret_cast<LPARAM>(&in));
                    EXPECT_EQ(e.p2, reinterpret_cast<LPARAM>(&out));
                }
            }
            EXPECT_EQ(ICClose(hic), ICERR_OK);
        }
        // Covers the drivers that refused as well as the one that accepted: an instance opened
        // just to be asked must be closed again. The removal that follows unloads the drivers, as
        // the next Reset requires.
        for (int d = 0; d < kDrivers; ++d) EXPECT_EQ(family().OpenInstances(d), 0u) << "driver " << d;
        for (DWORD type : {kVidc, kAudc})
            for (DWORD handler : {vp62, Fcc('a', 'b', 'c', 'd')}) ICRemove(type, handler, 0);
    }
}

TEST_F(ManagerTest, MessagesReachTheirInstanceAndCloseAndRemoveFollowTheDriverLifecycle) {
    const DWORD handler = Fcc('x', 'y', 'z', 'w');
    ASSERT_TRUE(ICInstall(kVidc, handler, AsParam(kProcs[0]), nullptr, ICINSTALL_FUNCTION));
    HIC first = ICOpen(kVidc, handler, ICMODE_COMPRESS);
    HIC second = ICOpen(kVidc, Fcc('X', 'Y', 'Z', 'W'), ICMODE_DECOMPRESS);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(first, second);
    EXPECT_EQ(Sequence(family().Events()), (std::vector<std::string>{"0:LOAD", "0:ENABLE", "0:OPEN", "0:OPEN"}))
        << "loaded and enabled once, opened without a query";
    EXPECT_EQ(family().Events()[2].open.fccHandler, handler) << "the handler it was installed with";

    // Four events came before, so these two messages are events 4 and 5. Their parameters differ
    // so that a mix-up between the instances shows.
    EXPECT_EQ(ICSendMessage(first, ICM_USER + 7, 11, 22), 100001);
    EXPECT_EQ(ICSendMessage(second, ICM_USER + 7, 33, 44), 100002);
    auto events = family().Events();
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[4].hdrvr, reinterpret_cast<HDRVR>(first)) << "a driver sees its instance's own handle";
    EXPECT_EQ(events[4].p1, 11);
    EXPECT_EQ(events[4].p2, 22);
    EXPECT_EQ(events[5].p1, 33);
    EXPECT_EQ(events[5].p2, 44);

    BITMAPINFOHEADER biOut{}, biIn{}, biPrev{};
    // Handle copies the ICCOMPRESS or ICDECOMPRESS structure but follows none of the pointers in
    // it, so these buffers need no contents; only their addresses are compared.
    unsigned char outBytes[4], bitBytes[4], prevBytes[4];
    void *out = outBytes, *bits = bitBytes, *prev = prevBytes;
    DWORD ckid = 0, flags = 0;
    EXPECT_EQ(ICCompress(first, ICCOMPRESS_KEYFRAME, &biOut, out, &biIn, bits, &ckid, &flags, 17, 1234, 10000,
                         &biPrev, prev),
              0x51u);
    events = family().Events();
    ASSERT_EQ(events.back().msg, static_cast<UINT>(ICM_COMPRESS));
    EXPECT_EQ(events.back().p2, static_cast<LPARAM>(sizeof(ICCOMPRESS)));
    const ICCOMPRESS &ic = events.back().compress;
    EXPECT_EQ(ic.dwFlags, 1u);
    EXPECT_EQ(ic.lpbiOutput, &biOut);
    EXPECT_EQ(ic.lpOutput, out);
    EXPECT_EQ(ic.lpbiInput, &biIn);
    EXPECT_EQ(ic.lpInput, bits);
    EXPECT_EQ(ic.lpckid, &ckid);
    EXPECT_EQ(ic.lpdwFlags, &flags);
    EXPECT_EQ(ic.lFrameNum, 17);
    EXPECT_EQ(ic.dwFrameSize, 1234u);
    EXPECT_EQ(ic.dwQuality, 10000u);
    EXPECT_EQ(ic.lpbiPrev, &biPrev);
    EXPECT_EQ(ic.lpPrev, prev);

    EXPECT_EQ(ICDecompress(second, ICDECOMPRESS_HURRYUP, &biIn, bits, &biOut, out), 0x52u);
    events = family().Events();
    EXPECT_EQ(events.back().p2, static_cast<LPARAM>(sizeof(ICDECOMPRESS)));
    const ICDECOMPRESS &id = events.back().decompress;
    EXPECT_EQ(id.dwFlags, static_cast<DWORD>(ICDECOMPRESS_HURRYUP));
    EXPECT_EQ(id.lpbiInput, &biIn);
    EXPECT_EQ(id.lpInput, bits);
    EXPECT_EQ(id.lpbiOutput, &biOut);
    EXPECT_EQ(id.lpOutput, out);
    EXPECT_EQ(id.ckid, 0u);

    EXPECT_EQ(ICClose(first), ICERR_OK);
    // Counted after the successful close, so its DRV_CLOSE is included, and an equal count below
    // means that none of the four calls on a bad handle reached Handle.
    const size_t before = family().Events().size();
    EXPECT_EQ(ICClose(first), ICERR_BADHANDLE) << "a closed handle is no handle";
    EXPECT_EQ(ICSendMessage(first, ICM_USER + 7, 0, 0), ICERR_BADHANDLE);
    EXPECT_EQ(ICCompress(first, 0, &biOut, out, &biIn, bits, &ckid, &flags, 0, 0, 0, nullptr, nullptr),
              static_cast<DWORD>(ICERR_BADHANDLE));
    EXPECT_EQ(ICSendMessage(nullptr, ICM_USER + 7, 0, 0), ICERR_BADHANDLE);
    EXPECT_EQ(family().Events().size(), before) << "nothing reaches a driver through a bad handle";

    EXPECT_EQ(ICClose(second), ICERR_OK);
    EXPECT_EQ(family().Frees(0), 0) << "closing the last instance does not free an installed driver";
    HIC again = ICOpen(kVidc, handler, ICMODE_COMPRESS);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(family().Loads(0), 1) << "a loaded driver is not loaded again";
    EXPECT_EQ(ICClose(again), ICERR_OK);

    EXPECT_TRUE(ICRemove(kVidc, Fcc('X', 'Y', 'Z', 'W'), 0));
    events = family().Events();
    // Guards the end() - 2 below. With no handle open, the removal itself sends both messages.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(Sequence({events.end() - 2, events.end()}), (std::vector<std::string>{"0:DISABLE", "0:FREE"}));
    EXPECT_FALSE(ICRemove(kVidc, handler, 0)) << "nothing left to remove";
    EXPECT_EQ(ICOpen(kVidc, handler, ICMODE_COMPRESS), nullptr);
}

TEST_F(ManagerTest, RemoveTakesEveryDriverOfThePairAndFreesEachWhenItsLastHandleCloses) {
    const DWORD vp62 = Fcc('v', 'p', '6', '2');
    ASSERT_TRUE(ICInstall(kVidc, vp62, AsParam(kProcs[0]), nullptr, ICINSTALL_FUNCTION));
    ASSERT_TRUE(ICInstall(kVidc, vp62, AsParam(kProcs[1]), nullptr, ICINSTALL_FUNCTION));
    ASSERT_TRUE(ICInstall(kVidc, vp62, AsParam(kProcs[2]), nullptr, ICINSTALL_FUNCTION));
    ASSERT_TRUE(ICInstall(kVidc, Fcc('a', 'b', 'c', 'd'), AsParam(kProcs[3]), nullptr, ICINSTALL_FUNCTION));
    // The refusal makes ICLocate load driver 0, close its instance and go on to driver 1, where it
    // stops. The removal then meets one driver of each kind: loaded but idle, in use, and never
    // loaded.
    family().Set(0, {false, false, true});
    BITMAPINFOHEADER in{};
    HIC held = ICLocate(kVidc, vp62, &in, nullptr, ICMODE_COMPRESS);  // driver 1
    ASSERT_NE(held, nullptr);
    // Driver 0 was loaded by its refused query, driver 2 never.

    EXPECT_TRUE(ICRemove(kVidc, Fcc('V', 'P', '6', '2'), 0));
    EXPECT_EQ(family().Frees(0), 1) << "a loaded driver without handles is freed at once";
    EXPECT_EQ(family().Frees(1), 0) << "a driver with an open handle is freed when it closes";
    EXPECT_EQ(family().Loads(2), 0);
    EXPECT_EQ(family().Frees(2), 0) << "a driver never loaded is never freed";
    EXPECT_EQ(ICLocate(kVidc, vp62, &in, nullptr, ICMODE_COMPRESS), nullptr) << "removed drivers are not asked";

    EXPECT_EQ(ICSendMessage(held, ICM_USER + 1, 0, 0), 200001) << "an open handle outlives its driver's removal";
    EXPECT_EQ(ICClose(held), ICERR_OK);
    const auto events = family().Events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(Sequence({events.end() - 3, events.end()}),
              (std::vector<std::string>{"1:CLOSE", "1:DISABLE", "1:FREE"}));

    HIC other = ICLocate(kVidc, 0, &in, nullptr, ICMODE_COMPRESS);
    EXPECT_NE(other, nullptr) << "drivers of another handler stay installed";
    ICClose(other);

    ASSERT_TRUE(ICInstall(kVidc, vp62, AsParam(kProcs[1]), nullptr, ICINSTALL_FUNCTION)) << "installed again";
    HIC reinstalled = ICLocate(kVidc, vp62, &in, nullptr, ICMODE_COMPRESS);
    ASSERT_NE(reinstalled, nullptr);
    EXPECT_EQ(family().Loads(1), 2) << "a driver installed again is loaded again";
    ICClose(reinstalled);
}

TEST_F(ManagerTest, InstallTakesOnlyFunctionDriversUnderANamedPairOnce) {
    const DWORD vp62 = Fcc('v', 'p', '6', '2');
    // The rows run in order against one table, and later ones rest on earlier ones: the second is
    // refused because the first was taken. The comparison is exact, so success must be 1 and not
    // merely non-zero.
    struct Case {
        const char *what;
        DWORD type, handler;
        LPARAM proc;
        UINT flags;
        BOOL expected;
    } cases[] = {
        {"a function driver", kVidc, vp62, AsParam(kProcs[0]), ICINSTALL_FUNCTION, 1},
        {"the same driver under the same pair again", kVidc, Fcc('V', 'p', '6', '2'), AsParam(kProcs[0]),
         ICINSTALL_FUNCTION, 0},
        {"the same driver under another handler", kVidc, Fcc('a', 'b', 'c', 'd'), AsParam(kProcs[0]),
         ICINSTALL_FUNCTION, 1},
        {"another driver under the same pair", kVidc, vp62, AsParam(kProcs[1]), ICINSTALL_FUNCTION, 1},
        {"no function", kVidc, vp62, 0, ICINSTALL_FUNCTION, 0},
        {"not a function driver", kVidc, vp62, AsParam(kProcs[2]), 0x0002, 0},
        {"handler 0", kVidc, 0, AsParam(kProcs[2]), ICINSTALL_FUNCTION, 0},
        {"type 0", 0, vp62, AsParam(kProcs[2]), ICINSTALL_FUNCTION, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(ICInstall(c.type, c.handler, c.proc, nullptr, c.flags), c.expected) << c.what;
    EXPECT_EQ(ICOpen(kVidc, 0, ICMODE_COMPRESS), nullptr) << "ICOpen needs a handler";
    EXPECT_TRUE(family().Events().empty()) << "installing calls no driver";
}

// A driver may call the manager from any message: the table lock is not
// held while a driver runs.
TEST_F(ManagerTest, ADriverMayCallTheManagerWhileItIsCalled) {
    const DWORD vp62 = Fcc('v', 'p', '6', '2');
    const DWORD inner = Fcc('a', 'b', 'c', 'd');
    ASSERT_TRUE(ICInstall(kVidc, vp62, AsParam(kProcs[0]), nullptr, ICINSTALL_FUNCTION));
    std::vector<LRESULT> innerResults;
    family().hook = [&](int driver, UINT msg) {
        // The nested calls on driver 1 come through this hook too; without this return its own
        // DRV_LOAD would start another round, without end.
        if (driver != 0) return;
        // ICLocate causes the first three of these messages and ICClose the DRV_CLOSE, which makes
        // the four results expected below.
        if (msg == DRV_LOAD || msg == DRV_OPEN || msg == ICM_COMPRESS_QUERY || msg == DRV_CLOSE) {
            ICInstall(kVidc, inner, AsParam(kProcs[1]), nullptr, ICINSTALL_FUNCTION);
            HIC h = ICOpen(kVidc, inner, ICMODE_COMPRESS);
            // If the nested ICOpen failed, the null handle would give ICERR_BADHANDLE, a negative
            // value that fails the check against 200000. Otherwise the four results are 200001 to
            // 200004.
            innerResults.push_back(ICSendMessage(h, ICM_USER + 1, 0, 0));
            ICClose(h);
            ICRemove(kVidc, inner, 0);
        }
    };
    BITMAPINFOHEADER in{};
    HIC hic = ICLocate(kVidc, vp62, &in, nullptr, ICMODE_COMPRESS);
    ASSERT_NE(hic, nullptr);
    ICClose(hic);
    // The hook refers to innerResults, which is gone by the time TearDown sends this driver its
    // last messages.
    family().hook = nullptr;
    EXPECT_EQ(innerResults.size(), 4u) << "every nested call came back";
    for (LRESULT r : innerResults) EXPECT_GT(r, 200000);
}

TEST_F(ManagerTest, DistinctHandlesWorkFromManyThreadsAtOnce) {
    const DWORD vp62 = Fcc('v', 'p', '6', '2');
    ASSERT_TRUE(ICInstall(kVidc, vp62, AsParam(kProcs[0]), nullptr, ICINSTALL_FUNCTION));
    ASSERT_TRUE(ICInstall(kVidc, vp62, AsParam(kProcs[1]), nullptr, ICINSTALL_FUNCTION));
    family().Set(0, {false, false, true});  // every locate passes driver 0 by
    // Otherwise 8 threads of 200 rounds would store some 12800 events: three for driver 0 and five
    // for driver 1 in each round.
    family().record = false;
    // A slow first load, so that threads starting together meet it.
    family().hook = [](int, UINT msg) {
        // The sleep is in the hook and so outside mutex_: the family holds up no other thread, and
        // they can reach the manager while the load is still under way.
        if (msg == DRV_LOAD) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };

    constexpr int kThreads = 8, kRounds = 200;
    std::atomic<int> wrong{0};
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            BITMAPINFOHEADER in{};
            // A start gate: each thread takes itself off the count and spins until it is 0, so
            // none begins locating before all eight are running.
            --waiting;
            while (waiting > 0) std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                HIC hic = ICLocate(kVidc, vp62, &in, nullptr, ICMODE_COMPRESS);
                if (!hic) {
                    ++wrong;
                    continue;
                }
                const LRESULT id = ICSendMessage(hic, ICM_USER + 1, 0, 0);
                // Driver 1's ids begin at 200001; a value at or below 200000 comes from driver 0
                // or is an error code. The second message must give the same id, or the handle has
                // changed instance.
                if (id <= 200000 || ICSendMessage(hic, ICM_USER + 2, 0, 0) != id) ++wrong;
                if (ICClose(hic) != ICERR_OK) ++wrong;
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(family().Loads(0), 1);
    EXPECT_EQ(family().Loads(1), 1) << "a driver opened from many threads at once is loaded once";
    EXPECT_EQ(family().OpenInstances(0), 0u);
    EXPECT_EQ(family().OpenInstances(1), 0u);
}

TEST_F(ManagerTest, InstallingAndRemovingWhileOthersLocate) {
    const DWORD stable = Fcc('a', 'b', 'c', 'd');
    const DWORD coming = Fcc('x', 'y', 'z', 'w');
    ASSERT_TRUE(ICInstall(kVidc, stable, AsParam(kProcs[0]), nullptr, ICINSTALL_FUNCTION));
    family().record = false;

    std::atomic<bool> stop{false};
    std::atomic<int> stableMisses{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // Both threads use the same pair with different drivers, and ICRemove takes every
                // driver of the pair, so one may remove what the other has just installed. The
                // results of both calls are therefore ignored.
                ICInstall(kVidc, coming, AsParam(kProcs[1 + t]), nullptr, ICINSTALL_FUNCTION);
                ICRemove(kVidc, coming, 0);
            }
        });
    }
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            BITMAPINFOHEADER in{};
            while (!stop) {
                // Handler 0 meets the coming and going drivers first or not at all.
                HIC any = ICLocate(kVidc, 0, &in, nullptr, t % 2 ? ICMODE_COMPRESS : ICMODE_DECOMPRESS);
                if (any) {
                    // The driver behind this handle may have been removed since; the open handle
                    // must still reach it, and its DRV_FREE then waits for the last close.
                    ICSendMessage(any, ICM_USER + 1, 0, 0);
                    ICClose(any);
                }
                HIC fixed = ICLocate(kVidc, stable, &in, nullptr, ICMODE_COMPRESS);
                if (!fixed) ++stableMisses;
                ICClose(fixed);
            }
        });
    }
    // The installers are joined first, so the locating threads keep running through all of their
    // rounds; only then does stop end them. Once the last thread is joined their handles are
    // closed, so frees put off until a close are in the counts below.
    threads[0].join();
    threads[1].join();
    stop = true;
    for (size_t i = 2; i < threads.size(); ++i) threads[i].join();

    EXPECT_EQ(stableMisses.load(), 0) << "a driver that stays installed is always found";
    // Each installer ends with a removal, so neither driver is still installed here. Driver 0 is
    // left out because it stays installed until TearDown.
    for (int d : {1, 2}) {
        EXPECT_EQ(family().Loads(d), family().Frees(d)) << "every load of driver " << d << " ends in a free";
        EXPECT_EQ(family().OpenInstances(d), 0u);
    }
}

}  // namespace
