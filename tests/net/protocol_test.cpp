// Every message of the protocol written field by field with the message
// writers and read back by the layout reader: the values survive their
// encodings, the reader takes exactly the bytes written, and bodies that are
// never valid, cut short or too long are refused.
#include "common/msg.h"
#include "net/protocol.h"
#include "testsupport.h"

#include <climits>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// One value with its wire encoding, used both to write a message and to work out what should be
// read back. Numbers of any encoding share v, since a double holds every 32-bit integer exactly; s
// matters for MF_STRING alone.
struct field_t {
    msg_field_t type;
    double v = 0;
    std::string s;
};
// These one-letter builders keep the message tables short. The cast is needed because an int
// variable inside braces does not convert to double implicitly.
field_t C(int v) {
    return {MF_CHAR, static_cast<double>(v), {}};
}
field_t B(int v) {
    return {MF_BYTE, static_cast<double>(v), {}};
}
field_t S(int v) {
    return {MF_SHORT, static_cast<double>(v), {}};
}
field_t L(int v) {
    return {MF_LONG, static_cast<double>(v), {}};
}
field_t F(double v) {
    return {MF_FLOAT, v, {}};
}
field_t Z(std::string s) {
    return {MF_STRING, 0, std::move(s)};
}
field_t O(double v) {
    return {MF_COORD, v, {}};
}
field_t A(double v) {
    return {MF_ANGLE, v, {}};
}

struct message_t {
    const char *what;
    int cmd; // the command byte: an svc_ or clc_ number, or a fast update's first byte
    std::vector<field_t> fields;
    int size = 0; // bytes with the command byte, when the case pins it down
};

// Appends without clearing, so a caller can put several messages in one buffer.
void Write(sizebuf_t *sb, const message_t &m) {
    MSG_WriteByte(sb, m.cmd);
    for (const field_t &f : m.fields) {
        switch (f.type) {
        case MF_CHAR: MSG_WriteChar(sb, static_cast<int>(f.v)); break;
        case MF_BYTE: MSG_WriteByte(sb, static_cast<int>(f.v)); break;
        case MF_SHORT: MSG_WriteShort(sb, static_cast<int>(f.v)); break;
        case MF_LONG: MSG_WriteLong(sb, static_cast<int>(f.v)); break;
        case MF_FLOAT: MSG_WriteFloat(sb, static_cast<float>(f.v)); break;
        case MF_STRING: MSG_WriteString(sb, f.s.c_str()); break;
        case MF_COORD: MSG_WriteCoord(sb, static_cast<float>(f.v)); break;
        case MF_ANGLE: MSG_WriteAngle(sb, static_cast<float>(f.v)); break;
        }
    }
}

// The quotes make an empty string visible in a failure message.
std::string Quoted(const std::string &text) {
    std::string s = "\"";
    s += text;
    s += '"';
    return s;
}

// What a field reads back as, after its encoding.
std::string Expected(const field_t &f) {
    // The fraction is dropped toward zero, so 359.9 becomes 359 before the angle formula uses it.
    int i = static_cast<int>(f.v);
    switch (f.type) {
    case MF_CHAR: return std::to_string(static_cast<int8_t>(i));
    case MF_BYTE: return std::to_string(i & 255);
    case MF_SHORT: return std::to_string(static_cast<int16_t>(i));
    case MF_LONG: return std::to_string(i);
    case MF_FLOAT: return std::to_string(static_cast<float>(f.v));
    case MF_STRING: return Quoted(f.s);
    // Coordinates travel as eighths in 16 bits: -7.25 becomes -58 and returns as -7.25. The
    // largest value is 4095.875, stored as 32767, and the smallest is -4096, stored as -32768.
    case MF_COORD: return std::to_string(static_cast<int16_t>(std::trunc(f.v * 8)) / 8.0f);
    // Angles travel as 256ths of a turn in one signed byte. 90 gives 64 and returns as 90, but 180
    // gives 128, which reads as -128 and returns as -180. 359 gives 255, which reads as -1 and
    // returns as -1.40625.
    case MF_ANGLE: return std::to_string(static_cast<int8_t>((i * 256 / 360) & 255) * 1.40625f);
    }
    return "?";
}

// Must format values the same way as Expected, because the two texts are compared. Float,
// coordinate and angle share v.f and print with six decimals.
std::string Shown(const msg_value_t &v) {
    switch (v.type) {
    case MF_CHAR:
    case MF_BYTE:
    case MF_SHORT:
    case MF_LONG: return std::to_string(v.i);
    case MF_STRING: return Quoted(v.s);
    default: return std::to_string(v.f);
    }
}

// A value with its encoding in front, so a wrong field type shows.
std::string Tagged(msg_field_t type, const std::string &value) {
    // B(5) and C(5) both show as 5, and differ just in this leading character. It is the raw enum
    // value, so it may not be printable.
    std::string s = value;
    s.insert(s.begin(), static_cast<char>(type));
    return s;
}

// Callback for the layout reader. ctx must be the vector that RoundTrip passes, and values arrive
// in reading order.
void Collect(void *ctx, const msg_value_t &v) {
    auto *out = static_cast<std::vector<std::string> *>(ctx);
    out->push_back(Tagged(v.type, Shown(v)));
}

// storage has to stay declared before buf, since members are initialised in that order and buf
// takes its pointer.
struct Proto : ::testing::Test {
    std::vector<uint8_t> storage = std::vector<uint8_t>(NET_MAXMESSAGE);
    sizebuf_t buf = {false, false, storage.data(), NET_MAXMESSAGE, 0};
    // Makes net_message share the bytes of buf without copying them. A length below what was
    // written imitates a truncated message: the remaining bytes are still in storage, but lie past
    // cursize.
    void Receive(int length) {
        net_message = buf;
        net_message.cursize = length;
        MSG_BeginReading();
    }
    // Writes m, reads it back; the fields the reader saw, as text.
    std::vector<std::string> RoundTrip(const message_t &m, bool server, bool *ok) {
        SZ_Clear(&buf);
        Write(&buf, m);
        Receive(buf.cursize);
        // The command byte is read separately, because the readers take it as an argument and go
        // on from the byte after it.
        std::vector<std::string> seen;
        int cmd = MSG_ReadByte();
        *ok = server ? Proto_ReadServerCommand(cmd, Collect, &seen)
                     : Proto_ReadClientCommand(cmd, Collect, &seen);
        return seen;
    }
};

// Leaves out the command byte, since the reader reports fields alone.
std::vector<std::string> Want(const message_t &m) {
    std::vector<std::string> want;
    for (const field_t &f : m.fields)
        want.push_back(Tagged(f.type, Expected(f)));
    return want;
}

// A size of 0 means the length is not checked. Optional fields have to agree with the flags before
// them: a sound with SF_VOLUME and SF_ATTENUATION carries two extra bytes, while one with flags 0
// goes straight on to its short and takes 1 + 1 + 2 + 1 + 6 = 11 bytes. In serverinfo an empty
// string ends each of the two name lists. For fast updates cmd is the first flag byte, and the
// second flag byte follows as a field when EU_MOREBITS is set.
const std::vector<message_t> &ServerMessages() {
    static const std::vector<message_t> messages = {
        {"nop", svc_nop, {}, 1},
        {"disconnect", svc_disconnect, {}, 1},
        {"updatestat", svc_updatestat, {B(STAT_MONSTERS), L(-123456)}, 6},
        {"version", svc_version, {L(PROTOCOL_VERSION)}, 5},
        {"setview", svc_setview, {S(1)}, 3},
        {"sound with volume and attenuation",
         svc_sound,
         {B(SF_VOLUME | SF_ATTENUATION), B(200), B(128), S(5 * 8 + 2), B(7), O(10.5), O(-20.125),
          O(4095.875)}},
        {"sound at full volume and normal attenuation",
         svc_sound,
         {B(0), S(42 * 8), B(1), O(0), O(0), O(0)},
         1 + 1 + 2 + 1 + 6},
        {"time", svc_time, {F(12.75)}, 5},
        {"print", svc_print, {Z("hello\n")}, 8},
        {"stufftext", svc_stufftext, {Z("reconnect\n")}},
        {"setangle", svc_setangle, {A(90), A(359.9), A(-90)}, 4},
        {"serverinfo",
         svc_serverinfo,
         {L(PROTOCOL_VERSION), B(1), B(GAME_COOP), Z("The Hall"), Z("maps/start.bsp"), Z("*1"),
          Z("progs/player.mdl"), Z(""), Z("misc/talk.wav"), Z("")}},
        {"lightstyle", svc_lightstyle, {B(63), Z("abcmz")}},
        {"updatename", svc_updatename, {B(15), Z("player")}},
        {"updatefrags", svc_updatefrags, {B(0), S(-3)}, 4},
        {"clientdata with every field",
         svc_clientdata,
         {S(0x7eff), C(30),  C(-10), C(1),   C(2),  C(3), C(-4), C(5), C(6), L(0x4001),
          B(3),      B(100), B(12),  S(100), B(25), B(1), B(2),  B(3), B(4), B(1)}},
        // Standing still on the ground, no armour, view height 22.
        {"clientdata at rest",
         svc_clientdata,
         {S(CD_ITEMS | CD_ONGROUND | CD_WEAPON), L(1), B(12), S(100), B(25), B(25), B(0), B(0),
          B(0), B(1)},
         16},
        {"stopsound", svc_stopsound, {S(3 * 8 + 1)}, 3},
        {"updatecolors", svc_updatecolors, {B(2), B(0x4d)}, 3},
        {"particle", svc_particle, {O(1), O(-2), O(3), C(-128), C(127), C(16), B(255), B(73)}, 12},
        {"damage", svc_damage, {B(10), B(20), O(-100), O(200.5), O(0)}, 9},
        {"spawnstatic",
         svc_spawnstatic,
         {B(3), B(0), B(0), B(1), O(1), A(0), O(2), A(90), O(3), A(180)},
         14},
        {"spawnbaseline",
         svc_spawnbaseline,
         {S(599), B(3), B(5), B(1), B(0), O(-4096), A(45.9), O(0.125), A(-45), O(4000), A(270)},
         16},
        {"setpause", svc_setpause, {B(1)}, 2},
        {"signonnum", svc_signonnum, {B(2)}, 2},
        {"centerprint", svc_centerprint, {Z("Welcome")}},
        {"killedmonster", svc_killedmonster, {}, 1},
        {"foundsecret", svc_foundsecret, {}, 1},
        {"spawnstaticsound", svc_spawnstaticsound, {O(8), O(16), O(-24), B(5), B(255), B(64)}, 10},
        {"intermission", svc_intermission, {}, 1},
        {"finale", svc_finale, {Z("The end")}},
        {"cdtrack", svc_cdtrack, {B(2), B(2)}, 3},
        {"sellscreen", svc_sellscreen, {}, 1},
        {"cutscene", svc_cutscene, {Z("")}, 2},
        // Fast updates: the first byte has bit 7 set.
        {"entity below 256 at its baseline", EU_SIGNAL, {B(5)}, 2},
        {"entity 256 at its baseline", EU_SIGNAL | EU_MOREBITS, {B(EU_LONGENTITY >> 8), S(256)}, 4},
        {"entity update with every field",
         0xff,
         {B(0x7f), S(300), B(9), B(2), B(3), B(1), B(8), O(1.5), A(10), O(-2.5), A(20), O(3.5),
          A(30)},
         1 + 1 + 2 + 5 + 6 + 3},
        {"entity update with origin y", EU_SIGNAL | EU_ORIGIN2, {B(7), O(0.125)}, 4},
    };
    return messages;
}

// Runs up to TE_COUNT so that a newly added type is tested too; if its layout differs from a plain
// position, it needs a case here.
std::vector<message_t> TempEntities() {
    std::vector<message_t> out;
    for (int type = 0; type < TE_COUNT; type++) {
        message_t m = {"temp entity", svc_temp_entity, {B(type)}};
        // Beams carry an entity number and two end points, hence one short and six coordinates.
        // The other types have a single position.
        bool beam = type == TE_BOLT1 || type == TE_BOLT2 || type == TE_BOLT3 || type == TE_BEAM;
        if (beam)
            m.fields.push_back(S(12));
        // The values run -7.25, 2.75, 12.75 and so on. They are whole eighths, so they survive
        // encoding exactly, and they differ, so swapped coordinates would show.
        for (int i = 0; i < (beam ? 6 : 3); i++)
            m.fields.push_back(O(10.0 * i - 7.25));
        // This type alone adds two bytes after its position.
        if (type == TE_EXPLOSION2) {
            m.fields.push_back(B(96));
            m.fields.push_back(B(16));
        }
        out.push_back(m);
    }
    return out;
}

// The client test compares size without a condition, so a new row has to state it. For "spawn 0 0"
// that is the command byte, nine characters and the terminating zero, 11 in all.
const std::vector<message_t> &ClientMessages() {
    static const std::vector<message_t> messages = {
        {"nop", clc_nop, {}, 1},
        {"disconnect", clc_disconnect, {}, 1},
        {"move",
         clc_move,
         {F(3.5), A(10), A(180), A(0), S(400), S(-350), S(0), B(BUTTON_ATTACK | BUTTON_JUMP), B(9)},
         1 + 4 + 3 + 6 + 2},
        {"stringcmd", clc_stringcmd, {Z("spawn 0 0")}, 11},
    };
    return messages;
}

} // namespace

TEST_F(Proto, EveryServerMessageReadsBackFieldByField) {
    // A copy, because the static table is const and the temporary entities are appended to it.
    std::vector<message_t> all = ServerMessages();
    for (const message_t &m : TempEntities())
        all.push_back(m);

    for (const message_t &m : all) {
        bool ok = false;
        std::vector<std::string> seen = RoundTrip(m, true, &ok);
        EXPECT_TRUE(ok) << m.what;
        EXPECT_EQ(seen, Want(m)) << m.what;
        // The values alone would not reveal a reader that stops early or runs past the end, so its
        // position is compared with the written length.
        EXPECT_EQ(msg_readcount, buf.cursize) << m.what << ": the reader took every byte";
        if (m.size) {
            EXPECT_EQ(buf.cursize, m.size) << m.what;
        }

        // The same body cut short by one byte is refused.
        if (buf.cursize > 1) {
            // buf still holds the whole message here; just the length given to the reader shrinks.
            // Messages made of the command byte alone are skipped, as nothing would be left to
            // read.
            Receive(buf.cursize - 1);
            // No callback is passed, because the verdict is what counts.
            EXPECT_FALSE(Proto_ReadServerCommand(MSG_ReadByte(), nullptr, nullptr))
                << m.what << " cut short";
        }
    }

    // All of them in one message.
    SZ_Clear(&buf);
    for (const message_t &m : all)
        Write(&buf, m);
    Receive(buf.cursize);
    // Unlike Proto_ReadServerCommand, this takes the command bytes from the message itself, so it
    // has to find each boundary correctly to reach the end.
    EXPECT_TRUE(Proto_CheckServerMessage());
}

TEST_F(Proto, EveryClientMessageReadsBackFieldByField) {
    for (const message_t &m : ClientMessages()) {
        bool ok = false;
        std::vector<std::string> seen = RoundTrip(m, false, &ok);
        EXPECT_TRUE(ok) << m.what;
        EXPECT_EQ(seen, Want(m)) << m.what;
        EXPECT_EQ(msg_readcount, buf.cursize) << m.what;
        EXPECT_EQ(buf.cursize, m.size) << m.what;
    }
}

TEST_F(Proto, CommandsThatAreNeverValidAreRefused) {
    // Raw bytes are used here because several cases have no valid layout to describe as fields.
    // The six zeros after TE_COUNT would be enough for three coordinates, so the type is what gets
    // refused, not a short body.
    struct {
        const char *what;
        std::vector<uint8_t> bytes;
        bool server;
    } cases[] = {
        {"svc_bad", {svc_bad}, true},
        {"svc_spawnbinary", {svc_spawnbinary}, true},
        {"past the table", {svc_count}, true},
        {"the last non-update byte", {127}, true},
        {"temporary entity type 14", {svc_temp_entity, TE_COUNT, 0, 0, 0, 0, 0, 0}, true},
        {"clc_bad", {clc_bad}, false},
        {"past the client table", {clc_count}, false},
        {"an update byte from a client", {0x80, 1}, false},
    };
    for (const auto &c : cases) {
        SZ_Clear(&buf);
        SZ_Write(&buf, c.bytes.data(), static_cast<int>(c.bytes.size()));
        Receive(buf.cursize);
        // The server flag picks the checker, as the two directions number their commands
        // separately.
        EXPECT_FALSE(c.server ? Proto_CheckServerMessage() : Proto_CheckClientMessage()) << c.what;
    }

    // Server information holds at most 255 names in each list.
    for (int names : {255, 256}) {
        SZ_Clear(&buf);
        message_t m = {"serverinfo", svc_serverinfo, {L(15), B(1), B(0), Z("")}};
        // These names fill the first list. At two bytes each, 256 of them take 512 bytes, well
        // inside the buffer, so the refusal comes from the count and not from an overflow.
        for (int i = 0; i < names; i++)
            m.fields.push_back(Z("m"));
        // The first empty string ends the list just filled; the next one ends a second list that
        // has no names.
        m.fields.push_back(Z(""));
        m.fields.push_back(Z(""));
        Write(&buf, m);
        Receive(buf.cursize);
        EXPECT_EQ(Proto_CheckServerMessage(), names == 255) << names;
    }
}

TEST_F(Proto, NamesForTracesStayInsideTheTables) {
    EXPECT_STREQ(Proto_SvcName(svc_nop), "svc_nop");
    EXPECT_STREQ(Proto_SvcName(svc_temp_entity), "svc_temp_entity");
    EXPECT_STREQ(Proto_SvcName(svc_cutscene), "svc_cutscene");
    EXPECT_STREQ(Proto_ClcName(clc_move), "clc_move");
    // Finding the prefix at position 0 proves that the name starts with it, so a gap in the table
    // would fail here.
    for (int i = 0; i < svc_count; i++)
        EXPECT_EQ(std::string(Proto_SvcName(i)).rfind("svc_", 0), 0u) << i;
    // Negative numbers and the extremes of int are included because a name lookup must not index
    // its table before checking both ends of the range.
    for (int i : {-1, 35, 127, 255, INT_MAX, INT_MIN}) {
        EXPECT_STREQ(Proto_SvcName(i), "(unknown command)") << i;
        EXPECT_STREQ(Proto_ClcName(i), "(unknown command)") << i;
    }
}
