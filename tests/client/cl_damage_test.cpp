// Damaged input, many times over: a real session's messages and its demo
// file with bytes changed, cut short, inserted and replaced, fed to the
// parser and to demo playback. Each must end in an ordinary error or be
// read whole; never a crash or a read out of bounds (the sanitizer build
// runs these too).
#include "client/cl_demo.h"
#include "client/cl_parse.h"
#include "client/client.h"
#include "clienttest.h"
#include "common/msg.h"
#include "console/cmd.h"
#include "host/host.h"
#include "net/net.h"

#include <cstring>
#include <random>

namespace {

struct session_t {
    std::string demo;                       // the whole file
    std::vector<std::vector<uint8_t>> msgs; // its messages
};

// A short walk on the test level, recorded.
session_t RecordSession(ClientTest &t) {
    t.Command("record damage walk");
    t.SignOn();
    t.Command("+forward;+attack", 20);
    t.Command("-forward;-attack;+jump", 10);
    t.Command("stop;disconnect", 0);
    session_t s;
    s.demo = Test_ReadFile(*ClientTest::base / "zu1/damage.dem");
    size_t at = s.demo.find('\n') + 1;
    while (at + 16 <= s.demo.size()) {
        int32_t len;
        std::memcpy(&len, &s.demo[at], 4);
        at += 16;
        s.msgs.emplace_back(s.demo.begin() + static_cast<long>(at),
                            s.demo.begin() + static_cast<long>(at + static_cast<size_t>(len)));
        at += static_cast<size_t>(len);
    }
    return s;
}

// One of the ways a message or file is damaged.
template <class Bytes>
void Damage(Bytes &b, std::mt19937 &rng) {
    auto Pick = [&](size_t n) {
        return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng) : 0;
    };
    const uint8_t special[] = {0, 1, 0x7f, 0x80, 0xff};
    switch (rng() % 5) {
    case 0: // a few bytes changed
        for (int i = 0, n = 1 + static_cast<int>(rng() % 4); i < n && !b.empty(); i++)
            b[Pick(b.size())] = static_cast<uint8_t>(rng());
        break;
    case 1: // a byte set to a value at the edge of its range
        if (!b.empty())
            b[Pick(b.size())] = special[rng() % sizeof(special)];
        break;
    case 2: // cut short
        b.resize(Pick(b.size() + 1));
        break;
    case 3: // a byte more
        b.insert(b.begin() + static_cast<long>(Pick(b.size() + 1)), static_cast<uint8_t>(rng()));
        break;
    default: // a run of random bytes
        for (size_t i = Pick(b.size() + 1), n = 1 + rng() % 32; n-- && i < b.size(); i++)
            b[i] = static_cast<uint8_t>(rng());
        break;
    }
}

} // namespace

using ClientDamage = ClientTest;

TEST_F(ClientDamage, DamagedServerMessagesEndTheGameOrAreRead) {
    session_t s = RecordSession(*this);
    ASSERT_GT(s.msgs.size(), 30u);

    std::mt19937 rng(1234);
    int ended = 0;
    const int trials = 1000;
    for (int trial = 0; trial < trials; trial++) {
        size_t bad = rng() % s.msgs.size();
        std::vector<uint8_t> damaged = s.msgs[bad];
        Damage(damaged, rng);
        if (damaged.size() > static_cast<size_t>(MAX_MSGLEN))
            damaged.resize(MAX_MSGLEN);

        // On a loopback end nobody serves, as a client loading a level.
        if (!cls.netcon)
            cls.netcon = NET_Connect("local");
        cls.state = ca_connected;
        cls.signon = 0;
        testing::internal::CaptureStderr();
        try {
            for (size_t i = 0; i <= std::min(bad + 3, s.msgs.size() - 1); i++) {
                const std::vector<uint8_t> &m = i == bad ? damaged : s.msgs[i];
                std::memcpy(net_message.data, m.data(), m.size());
                net_message.cursize = static_cast<int>(m.size());
                CL_ParseServerMessage();
                CL_RelinkEntities();
            }
        } catch (const host_abort_t &) {
            ended++;
        }
        testing::internal::GetCapturedStderr();
        ASSERT_LE(cl.numentities, MAX_EDICTS);
        ASSERT_GE(cl.viewentity, 0);
        ASSERT_LT(cl.viewentity, MAX_EDICTS);
        ASSERT_LE(cl.numstatics, MAX_STATIC_ENTITIES);
        ASSERT_LE(cl_numvisedicts, MAX_VISEDICTS);
    }
    // Most damage is noticed; the rest changed only values.
    EXPECT_GT(ended, trials / 4);
    EXPECT_LT(ended, trials);
}

TEST_F(ClientDamage, DamagedDemosEndPlaybackCleanly) {
    session_t s = RecordSession(*this);
    std::mt19937 rng(5678);
    for (int trial = 0; trial < 300; trial++) {
        std::string damaged = s.demo;
        for (int i = 0, n = 1 + static_cast<int>(rng() % 3); i < n; i++)
            Damage(damaged, rng);

        FILE *f = fmemopen(damaged.data(), damaged.size(), "rb");
        ASSERT_NE(f, nullptr);
        testing::internal::CaptureStderr();
        if (CL_BeginPlayback(f, "damaged.dem")) {
            // As fast as it goes: one message a frame once in the game.
            cls.timedemo = true;
            for (int frame = 0; frame < 200 && cls.demoplayback; frame++)
                Host_Frame(static_cast<float>(CLIENT_TEST_FRAME));
            CL_Disconnect();
        }
        testing::internal::GetCapturedStderr();
        ASSERT_FALSE(cls.demoplayback);
        ASSERT_EQ(cls.demofile, nullptr);
        ASSERT_FALSE(cls.timedemo);
    }
}
