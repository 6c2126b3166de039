// The server's messages as the client reads them: one of every kind and the
// records it fills; malformed ones, each ending the game with an error that
// names what was wrong; the trace of "cl_shownet"; and many damaged copies
// of a real session's messages.
#include "client/cl_parse.h"
#include "client/client.h"
#include "clienttest.h"
#include "common/common.h"
#include "common/msg.h"
#include "console/cmd.h"
#include "console/cvar.h"
#include "host/host.h"
#include "render/model.h"
#include "render/vid.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

// Runs the client's message reader on byte strings built by hand, with a connection but no server
// behind it. A test writes commands into a test_msg_t, hands the bytes to Test_Parse, and gets
// back the printed output and whether the game ended; the other results are read from the globals
// the reader fills, such as cl, cls and cl_entities. Those globals outlive a message, and an error
// disconnects the client, so the table loops call Start and ConnectWithoutServer again before each
// case. Fields must be written in the exact order the reader takes them, since a missing or extra
// byte shifts all that follows.
struct ClientParse : ClientTest {
    void SetUp() override {
        ClientTest::SetUp();
        // Four players, so score slots 0 to 3 exist: the tables below use 3 as the last good slot
        // and 4 as the first refused one.
        ConnectWithoutServer(4);
    }
};

// Each row pairs a writer with a check. The loop at the end gives every row a fresh connection,
// parses the written bytes once, and demands that the reader stopped exactly at the end of the
// message before it looks at the records. A handler that reads a field too few or too many
// therefore fails even where its own check is empty.
TEST_F(ClientParse, EveryKindOfMessageFillsItsRecords) {
    struct msgcase_t {
        const char *name;
        std::function<void(test_msg_t &)> write;
        std::function<void(const parse_result_t &)> check;
    };
    const msgcase_t cases[] = {
        {"svc_nop", [](test_msg_t &m) { m.Byte(svc_nop); }, [](const parse_result_t &) {}},
        {"svc_updatestat", [](test_msg_t &m) { m.Byte(svc_updatestat).Byte(12).Long(34); },
         [](const parse_result_t &) { EXPECT_EQ(cl.stats[STAT_TOTALMONSTERS], 34); }},
        {"svc_version", [](test_msg_t &m) { m.Byte(svc_version).Long(PROTOCOL_VERSION); },
         [](const parse_result_t &) {}},
        {"svc_setview", [](test_msg_t &m) { m.Byte(svc_setview).Short(3); },
         [](const parse_result_t &) { EXPECT_EQ(cl.viewentity, 3); }},
        {"svc_sound",
         [](test_msg_t &m) {
             // The two flags announce the optional bytes, volume 100 and attenuation 128, in that
             // order. Without its flag a byte must not be written, or it would be taken for part
             // of the entity and channel.
             m.Byte(svc_sound).Byte(SF_VOLUME | SF_ATTENUATION).Byte(100).Byte(128);
             // Entity and channel share one short, with the channel in the low three bits: 5 * 8 +
             // 2 = 42 is entity 5, channel 2.
             m.Short(5 * 8 + 2).Byte(1).Coord(1).Coord(2).Coord(3);
         },
         [](const parse_result_t &) {}},
        {"svc_time",
         [](test_msg_t &m) { m.Byte(svc_time).Float(2.5f).Byte(svc_time).Float(2.75f); },
         [](const parse_result_t &) {
             // The newest time sits in slot 0 and the one before it moves to slot 1; interpolation
             // works between the two. Both values are exact in a float, so they can be compared
             // for equality.
             EXPECT_EQ(cl.mtime[0], 2.75);
             EXPECT_EQ(cl.mtime[1], 2.5);
         }},
        {"svc_print", [](test_msg_t &m) { m.Byte(svc_print).String("printed line\n"); },
         [](const parse_result_t &r) {
             EXPECT_NE(r.out.find("printed line\n"), std::string::npos) << r.out;
         }},
        {"svc_stufftext", [](test_msg_t &m) { m.Byte(svc_stufftext).String("echo stuffed\n"); },
         [](const parse_result_t &) {
             // The text is only queued here, not run. The buffer is taken by its size because it
             // is a counted block of bytes, not a terminated string.
             std::string text(reinterpret_cast<char *>(cmd_text.data), cmd_text.cursize);
             EXPECT_NE(text.find("echo stuffed\n"), std::string::npos) << text;
         }},
        {"svc_setangle", [](test_msg_t &m) { m.Byte(svc_setangle).Angle(45).Angle(90).Angle(0); },
         [](const parse_result_t &) {
             EXPECT_FLOAT_EQ(cl.viewangles[0], 45);
             EXPECT_FLOAT_EQ(cl.viewangles[1], 90);
         }},
        {"svc_lightstyle", [](test_msg_t &m) { m.Byte(svc_lightstyle).Byte(63).String("azm"); },
         [](const parse_result_t &) {
             EXPECT_STREQ(cl_lightstyle[63].map, "azm");
             EXPECT_EQ(cl_lightstyle[63].length, 3);
         }},
        {"svc_updatename", [](test_msg_t &m) { m.Byte(svc_updatename).Byte(3).String("fourth"); },
         [](const parse_result_t &) { EXPECT_STREQ(cl.scores[3].name, "fourth"); }},
        {"svc_updatefrags", [](test_msg_t &m) { m.Byte(svc_updatefrags).Byte(1).Short(-5); },
         [](const parse_result_t &) { EXPECT_EQ(cl.scores[1].frags, -5); }},
        {"svc_clientdata",
         [](test_msg_t &m) {
             // Sets the flag of every optional field, so the message has its longest form.
             // CD_ONGROUND and CD_INWATER carry their answer in the flag itself and add no bytes.
             int bits = CD_VIEWHEIGHT | CD_IDEALPITCH | CD_PUNCH1 | CD_PUNCH2 | CD_PUNCH3 |
                        CD_VELOCITY1 | CD_VELOCITY2 | CD_VELOCITY3 | CD_ITEMS | CD_ONGROUND |
                        CD_INWATER | CD_WEAPONFRAME | CD_ARMOR | CD_WEAPON;
             m.Byte(svc_clientdata).Short(bits).Char(30).Char(-10);
             // Punch and velocity alternate axis by axis: punch 1, velocity 2, punch -3, velocity
             // 4, punch 5, velocity -6. Writing all punches first would mix the two up.
             m.Char(1).Char(2).Char(-3).Char(4).Char(5).Char(-6);
             // Items, weapon frame 4, armor 50, weapon 2, then health 75 as a short and the
             // current ammo 9. The next line adds the four ammo counts and the active weapon.
             m.Long(0x80000101).Byte(4).Byte(50).Byte(2).Short(75).Byte(9);
             m.Byte(11).Byte(12).Byte(13).Byte(14).Byte(8);
         },
         [](const parse_result_t &) {
             EXPECT_EQ(cl.viewheight, 30);
             EXPECT_EQ(cl.idealpitch, -10);
             EXPECT_EQ(cl.punchangle[0], 1);
             EXPECT_EQ(cl.punchangle[1], -3);
             EXPECT_EQ(cl.punchangle[2], 5);
             // Velocities travel as one signed byte in steps of 16, so the bytes 2, 4 and -6
             // become 32, 64 and -96.
             EXPECT_EQ(cl.mvelocity[0][0], 2 * 16);
             EXPECT_EQ(cl.mvelocity[0][1], 4 * 16);
             EXPECT_EQ(cl.mvelocity[0][2], -6 * 16);
             // The top bit is the sign bit of the stored int, so the comparison is made unsigned.
             EXPECT_EQ(static_cast<unsigned>(cl.items), 0x80000101u);
             // An item bit that was not set before is stamped with the current client time, 3.5
             // from the loop below. Bit 31 is the highest one, which a signed shift or a loop
             // ending too early would miss.
             EXPECT_EQ(cl.itemgettime[31], static_cast<float>(cl.time));
             EXPECT_TRUE(cl.onground);
             EXPECT_TRUE(cl.inwater);
             // In order of the statistic's index, not of the message: health, frags (not part of
             // this message, so still 0), weapon, ammo, armor, weapon frame, the four ammo counts
             // and the active weapon.
             const int stats[] = {75, 0, 2, 9, 50, 4, 11, 12, 13, 14, 8};
             for (int i = 0; i < 11; i++)
                 EXPECT_EQ(cl.stats[i], stats[i]) << "statistic " << i;
         }},
        {"svc_clientdata (least)",
         [](test_msg_t &m) {
             // The shortest form: items, health, the current ammo, four ammo counts and the active
             // weapon are there whatever the flags say. Fields whose flag is missing must fall
             // back to their defaults rather than keep old values.
             m.Byte(svc_clientdata).Short(CD_ITEMS).Long(0).Short(1);
             m.Byte(0).Byte(0).Byte(0).Byte(0).Byte(0).Byte(0);
         },
         [](const parse_result_t &) {
             EXPECT_EQ(cl.viewheight, DEFAULT_VIEWHEIGHT);
             EXPECT_FALSE(cl.onground);
             EXPECT_EQ(cl.stats[STAT_HEALTH], 1);
             EXPECT_EQ(cl.stats[STAT_WEAPON], 0);
         }},
        {"svc_stopsound", [](test_msg_t &m) { m.Byte(svc_stopsound).Short(5 * 8 + 1); },
         [](const parse_result_t &) {}},
        {"svc_updatecolors", [](test_msg_t &m) { m.Byte(svc_updatecolors).Byte(2).Byte(0x4d); },
         [](const parse_result_t &) {
             // Top 64 (up the palette), bottom 208 (its rows run backwards).
             const scoreboard_t &sb = cl.scores[2];
             // The byte holds two colors of 16 shades each: the high four bits give the top, 4 *
             // 16 = 64, and the low four the bottom, 13 * 16 = 208.
             EXPECT_EQ(sb.colors, 0x4d);
             for (int row : {0, 63})
                 for (int j = 0; j < 16; j++) {
                     // Palette entries 16 to 31 are the shirt's range. Rows 0 and 63 are both
                     // checked because the table has one row of 256 entries for each light level,
                     // and all of them need translating.
                     EXPECT_EQ(sb.translations[row * 256 + 16 + j], 64 + j);
                     // Entries 96 to 111 are the trousers' range. Bottom color 208 lies in the
                     // half of the palette whose shades run the other way, so entry 96 becomes 223
                     // and entry 111 becomes 208.
                     EXPECT_EQ(sb.translations[row * 256 + 96 + j], 223 - j);
                 }
             // An entry outside both ranges keeps its color.
             EXPECT_EQ(sb.translations[40], 40);
         }},
        {"svc_particle",
         [](test_msg_t &m) {
             m.Byte(svc_particle).Coord(1).Coord(2).Coord(3).Char(1).Char(2).Char(3);
             m.Byte(255).Byte(73);
         },
         [](const parse_result_t &) {}},
        {"svc_damage",
         [](test_msg_t &m) { m.Byte(svc_damage).Byte(5).Byte(20).Coord(0).Coord(0).Coord(0); },
         [](const parse_result_t &) {}},
        {"svc_spawnstatic",
         [](test_msg_t &m) {
             // Model, frame, colormap and skin, then an origin and an angle for each axis in turn,
             // so origins and angles alternate just as they do in baselines.
             m.Byte(svc_spawnstatic).Byte(2).Byte(3).Byte(0).Byte(0);
             m.Coord(10).Angle(0).Coord(20).Angle(90).Coord(30).Angle(0);
         },
         [](const parse_result_t &) {
             // A failed ASSERT in a check leaves only this lambda, but it does keep the lines
             // after it from reading a record that was never filled.
             ASSERT_EQ(cl.numstatics, 1);
             const entity_t &e = cl_static_entities[0];
             EXPECT_EQ(e.model, cl.modelprecache[2]);
             EXPECT_EQ(e.frame, 3);
             EXPECT_EQ(e.origin[0], 10);
             EXPECT_EQ(e.origin[2], 30);
             EXPECT_EQ(e.angles[1], 90);
         }},
        {"svc_spawnbaseline",
         [](test_msg_t &m) {
             m.Byte(svc_spawnbaseline).Short(307).Byte(2).Byte(1).Byte(4).Byte(0);
             m.Coord(-8).Angle(0).Coord(16).Angle(180).Coord(0.5f).Angle(0);
         },
         [](const parse_result_t &) {
             const entity_state_t &b = cl_entities[307].baseline;
             EXPECT_EQ(b.modelindex, 2);
             EXPECT_EQ(b.frame, 1);
             EXPECT_EQ(b.colormap, 4);
             EXPECT_EQ(b.origin[0], -8);
             EXPECT_EQ(b.origin[2], 0.5f);
             // An angle is one signed byte, 256 steps to a turn. 180 degrees is step 128, which
             // reads back as -128 and so as -180; either sign is the same direction.
             EXPECT_EQ(std::fabs(b.angles[1]), 180);
             // Naming entity 307 extends the count to 308.
             EXPECT_EQ(cl.numentities, 308);
             // The entities skipped on the way, such as 200, must be given the plain colormap too,
             // or they would be left with none.
             EXPECT_EQ(cl_entities[200].colormap, vid.colormap);
         }},
        {"svc_temp_entity",
         [](test_msg_t &m) {
             // Two effects of different length in one message: a point effect has one position, a
             // beam has an entity and then its start and end, six coordinates. If the first were
             // read at the wrong length, the second would not start on a command.
             m.Byte(svc_temp_entity).Byte(TE_EXPLOSION).Coord(0).Coord(0).Coord(0);
             m.Byte(svc_temp_entity).Byte(TE_BEAM).Short(1);
             for (int i = 0; i < 6; i++)
                 m.Coord(static_cast<float>(i));
         },
         [](const parse_result_t &) {}},
        {"svc_setpause", [](test_msg_t &m) { m.Byte(svc_setpause).Byte(1); },
         [](const parse_result_t &) { EXPECT_TRUE(cl.paused); }},
        {"svc_signonnum", [](test_msg_t &m) { m.Byte(svc_signonnum).Byte(1); },
         [](const parse_result_t &) {
             EXPECT_EQ(cls.signon, 1);
             // The reply to the first stage is queued for the server: one command byte, the eight
             // letters of "prespawn" and the terminator make 10.
             ASSERT_EQ(cls.message.cursize, 10);
             EXPECT_EQ(cls.message.data[0], clc_stringcmd);
             EXPECT_STREQ(reinterpret_cast<char *>(cls.message.data) + 1, "prespawn");
         }},
        {"svc_centerprint", [](test_msg_t &m) { m.Byte(svc_centerprint).String("centred"); },
         [](const parse_result_t &) {}},
        {"svc_killedmonster and svc_foundsecret",
         [](test_msg_t &m) {
             m.Byte(svc_killedmonster).Byte(svc_killedmonster).Byte(svc_foundsecret);
         },
         [](const parse_result_t &) {
             EXPECT_EQ(cl.stats[STAT_MONSTERS], 2);
             EXPECT_EQ(cl.stats[STAT_SECRETS], 1);
         }},
        {"svc_spawnstaticsound",
         [](test_msg_t &m) {
             m.Byte(svc_spawnstaticsound).Coord(1).Coord(2).Coord(3).Byte(1).Byte(200).Byte(64);
         },
         [](const parse_result_t &) {
             ASSERT_EQ(cl.num_staticsounds, 1);
             EXPECT_EQ(cl_static_sounds[0].origin[1], 2);
             EXPECT_EQ(cl_static_sounds[0].sound, 1);
             EXPECT_EQ(cl_static_sounds[0].volume, 200);
             EXPECT_EQ(cl_static_sounds[0].attenuation, 64);
         }},
        {"svc_intermission", [](test_msg_t &m) { m.Byte(svc_intermission); },
         [](const parse_result_t &) {
             EXPECT_EQ(cl.intermission, 1);
             // The loop sets the clock to 3.5; the level's finishing time is kept in whole
             // seconds.
             EXPECT_EQ(cl.completedtime, 3);
         }},
        {"svc_finale", [](test_msg_t &m) { m.Byte(svc_finale).String("the end"); },
         [](const parse_result_t &) { EXPECT_EQ(cl.intermission, 2); }},
        {"svc_cutscene", [](test_msg_t &m) { m.Byte(svc_cutscene).String("meanwhile"); },
         [](const parse_result_t &) { EXPECT_EQ(cl.intermission, 3); }},
        {"svc_cdtrack", [](test_msg_t &m) { m.Byte(svc_cdtrack).Byte(3).Byte(4); },
         [](const parse_result_t &) {
             EXPECT_EQ(cl.cdtrack, 3);
             EXPECT_EQ(cl.looptrack, 4);
         }},
        {"svc_sellscreen", [](test_msg_t &m) { m.Byte(svc_sellscreen); },
         [](const parse_result_t &r) {
             EXPECT_NE(r.out.find("\"help\""), std::string::npos) << "runs the help command";
         }},
        {"fast update, every field",
         [](test_msg_t &m) {
             // Two times put 2.9 and 3.0 into the client's time slots. Entity 9 has had no update
             // at 2.9, which is what makes it count as new.
             m.Byte(svc_time).Float(2.9f).Byte(svc_time).Float(3.0f);
             int bits = EU_MOREBITS | EU_ORIGIN1 | EU_ORIGIN2 | EU_ORIGIN3 | EU_ANGLE2 | EU_FRAME |
                        EU_ANGLE1 | EU_ANGLE3 | EU_MODEL | EU_COLORMAP | EU_SKIN | EU_EFFECTS;
             // The first byte has the signal bit, which marks a fast update, and the low seven
             // flags. EU_MOREBITS among them says that a second byte with the high flags follows
             // before the entity number.
             m.Byte(EU_SIGNAL | (bits & 0x7f)).Byte(bits >> 8).Byte(9);
             // Model 2, frame 5, colormap 2, skin 0 and the effects, in that order.
             m.Byte(2).Byte(5).Byte(2).Byte(0).Byte(EF_DIMLIGHT);
             m.Coord(1).Angle(-45).Coord(2).Angle(90).Coord(3).Angle(45);
         },
         [](const parse_result_t &) {
             const entity_t &e = cl_entities[9];
             EXPECT_EQ(e.model, cl.modelprecache[2]);
             EXPECT_EQ(e.frame, 5);
             // Colormaps count players from 1, so 2 is score slot 1. Zero stands for the plain
             // colormap, as the next case shows.
             EXPECT_EQ(e.colormap, cl.scores[1].translations);
             EXPECT_EQ(e.effects, EF_DIMLIGHT);
             EXPECT_EQ(e.msgorigins[0][0], 1);
             EXPECT_EQ(e.msgorigins[0][2], 3);
             EXPECT_EQ(e.msgangles[0][0], -45);
             EXPECT_EQ(e.msgangles[0][1], 90);
             EXPECT_TRUE(e.forcelink) << "new: nothing to interpolate from";
             EXPECT_EQ(e.msgtime, 3.0);
             // A new entity is put at its place at once, without waiting for the frame's
             // interpolation.
             EXPECT_EQ(e.origin[1], 2);
         }},
        {"fast update, a long entity against its baseline",
         [](test_msg_t &m) {
             m.Byte(svc_spawnbaseline).Short(400).Byte(2).Byte(7).Byte(0).Byte(0);
             m.Coord(50).Angle(0).Coord(60).Angle(0).Coord(70).Angle(0);
             // No field flags at all: model, frame and origin must come from the baseline sent
             // just before. EU_LONGENTITY makes the entity number a short, since 400 does not fit
             // in a byte.
             m.Byte(EU_SIGNAL | EU_MOREBITS).Byte(EU_LONGENTITY >> 8).Short(400);
         },
         [](const parse_result_t &) {
             const entity_t &e = cl_entities[400];
             EXPECT_EQ(e.model, cl.modelprecache[2]);
             EXPECT_EQ(e.frame, 7);
             EXPECT_EQ(e.msgorigins[0][1], 60);
             EXPECT_EQ(e.colormap, vid.colormap);
         }},
        {"svc_disconnect", [](test_msg_t &m) { m.Byte(svc_disconnect); },
         [](const parse_result_t &r) {
             EXPECT_TRUE(r.ended);
             EXPECT_EQ(cls.state, ca_disconnected);
         }},
    };
    for (const msgcase_t &c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        ConnectWithoutServer(4);
        // Set after connecting and before parsing; the item time and the finishing time above are
        // checked against it.
        cl.time = 3.5;
        // Empties the command buffer so that the stufftext check finds only what this case's
        // message put there.
        SZ_Clear(&cmd_text);
        test_msg_t m;
        c.write(m);
        parse_result_t r = Test_Parse(m.bytes);
        // True for every case but the disconnect, which is meant to end the game.
        if (std::strcmp(c.name, "svc_disconnect")) {
            ASSERT_FALSE(r.ended) << r.out;
        }
        EXPECT_EQ(msg_readcount, net_message.cursize) << "read whole";
        c.check(r);
    }
}

// Each row holds finished bytes and a part of the error they must cause. Many rows sit right at a
// limit, such as score slot 4 of 4 players or light style 64, so a check that is off by one lets
// them through.
TEST_F(ClientParse, MalformedMessagesEndTheGameNamingTheFault) {
    // Runs the writer at once and keeps only the bytes, so the table below is plain data by the
    // time the loop starts.
    auto Bytes = [](std::function<void(test_msg_t &)> f) {
        test_msg_t m;
        f(m);
        return m.bytes;
    };
    // A fast update with a two-byte entity number and a colormap, the two values the reader must
    // check before using them as indexes. The short is signed, so negative numbers can be sent as
    // well.
    auto FastUpdate = [](test_msg_t &m, int num, int colormap) {
        m.Byte(EU_SIGNAL | EU_MOREBITS).Byte((EU_LONGENTITY | EU_COLORMAP) >> 8);
        m.Short(num).Byte(colormap);
    };
    // A serverinfo message with a chosen protocol version, player count and model list. The zero
    // byte is the game type and "bad" the level's name.
    auto Info = [](test_msg_t &m, int version, int maxclients, std::vector<std::string> models) {
        m.Byte(svc_serverinfo).Long(version).Byte(maxclients).Byte(0).String("bad");
        for (const std::string &s : models)
            m.String(s);
        // The first empty string ends the model list, the second is an empty sound list.
        m.String("").String("");
    };
    // Models are numbered from 1 and named by one byte in entity messages, so 256 of them would
    // need a number past 255.
    std::vector<std::string> many(256, "progs/player.mdl");
    struct badcase_t {
        std::vector<uint8_t> bytes;
        const char *message;
    } cases[] = {
        {Bytes([](test_msg_t &m) { m.Byte(svc_bad); }), "Illegible server message"},
        {Bytes([](test_msg_t &m) { m.Byte(svc_spawnbinary); }), "Illegible server message"},
        {Bytes([](test_msg_t &m) { m.Byte(35); }), "Illegible server message"},
        {Bytes([](test_msg_t &m) { m.Byte(svc_time).Byte(0).Byte(0); }),
         "CL_ParseServerMessage: Bad server message"},
        {Bytes([](test_msg_t &m) { m.Byte(svc_updatestat).Byte(12); }),
         "CL_ParseServerMessage: Bad server message"},
        {Bytes([](test_msg_t &m) { m.Byte(svc_updatestat).Byte(32).Long(1); }),
         "svc_updatestat: 32 is invalid"},
        {Bytes([](test_msg_t &m) { m.Byte(svc_version).Long(14); }),
         "Server is protocol 14 instead of 15"},
        {Bytes([](test_msg_t &m) { m.Byte(svc_setview).Short(0); }),
         "svc_setview: 0 is not an entity"},
        {Bytes([](test_msg_t &m) { m.Byte(svc_setview).Short(600); }),
         "svc_setview: 600 is not an entity"},
        {Bytes([](test_msg_t &m) { m.Byte(svc_setview).Short(-2); }),
         "svc_setview: -2 is not an entity"},
        {Bytes([](test_msg_t &m) { m.Byte(svc_time).Float(NAN); }), "svc_time: nan is not"},
        {Bytes([](test_msg_t &m) { m.Byte(svc_time).Float(-1); }), "svc_time: -1 is not"},
        {Bytes([](test_msg_t &m) { m.Byte(svc_time).Float(1e30f); }), "svc_time: 1e+30 is not"},
        {Bytes([](test_msg_t &m) { m.Byte(svc_lightstyle).Byte(64).String("m"); }),
         "svc_lightstyle > MAX_LIGHTSTYLES"},
        {Bytes([](test_msg_t &m) { m.Byte(svc_updatename).Byte(4).String("x"); }),
         "svc_updatename > MAX_SCOREBOARD"},
        {Bytes([](test_msg_t &m) { m.Byte(svc_updatefrags).Byte(4).Short(1); }),
         "svc_updatefrags > MAX_SCOREBOARD"},
        {Bytes([](test_msg_t &m) { m.Byte(svc_updatecolors).Byte(255).Byte(1); }),
         "svc_updatecolors > MAX_SCOREBOARD"},
        {Bytes([](test_msg_t &m) {
             // Flags 0 leave out volume and attenuation, so the packed short follows directly: 600
             // * 8 is entity 600 on channel 0.
             m.Byte(svc_sound).Byte(0).Short(600 * 8).Byte(1).Coord(0).Coord(0).Coord(0);
         }),
         "CL_ParseStartSoundPacket: ent = 600"},
        {Bytes([](test_msg_t &m) {
             // The short is signed: -8 shifted down by three bits gives entity -1, which a check
             // against the upper limit alone would miss.
             m.Byte(svc_sound).Byte(0).Short(-8).Byte(1).Coord(0).Coord(0).Coord(0);
         }),
         "CL_ParseStartSoundPacket: ent = -1"},
        {Bytes([](test_msg_t &m) { m.Byte(svc_spawnbaseline).Short(-1); }),
         "CL_EntityNum: -1 is an invalid number"},
        {Bytes([](test_msg_t &m) { m.Byte(svc_spawnbaseline).Short(600); }),
         "CL_EntityNum: 600 is an invalid number"},
        {Bytes([&](test_msg_t &m) { FastUpdate(m, -5, 0); }),
         "CL_EntityNum: -5 is an invalid number"},
        {Bytes([&](test_msg_t &m) { FastUpdate(m, 600, 0); }),
         "CL_EntityNum: 600 is an invalid number"},
        {Bytes([&](test_msg_t &m) { FastUpdate(m, 3, 5); }), "i >= cl.maxclients"},
        {Bytes([](test_msg_t &m) { m.Byte(svc_signonnum).Byte(0); }),
         "Received signon 0 when at 0"},
        {Bytes([](test_msg_t &m) { m.Byte(svc_temp_entity).Byte(14).Coord(0).Coord(0).Coord(0); }),
         "CL_ParseTEnt: bad type"},
        {Bytes([&](test_msg_t &m) { Info(m, 14, 1, {"maps/walk.bsp"}); }),
         "Server returned version 14, not 15"},
        {Bytes([&](test_msg_t &m) { Info(m, 15, 0, {"maps/walk.bsp"}); }),
         "Bad maxclients (0) from server"},
        {Bytes([&](test_msg_t &m) { Info(m, 15, 17, {"maps/walk.bsp"}); }),
         "Bad maxclients (17) from server"},
        {Bytes([&](test_msg_t &m) { Info(m, 15, 1, many); }),
         "Server sent too many model precaches"},
        {Bytes([&](test_msg_t &m) { Info(m, 15, 1, {"maps/" + std::string(60, 'x') + ".bsp"}); }),
         "model name too long"},
        {Bytes([&](test_msg_t &m) {
             // The level itself exists; the error has to come from the second model and name it.
             Info(m, 15, 1, {"maps/walk.bsp", "progs/nothing.mdl"});
         }),
         "Model progs/nothing.mdl not found"},
        {Bytes([&](test_msg_t &m) { Info(m, 15, 1, {"progs/player.mdl"}); }),
         "the server's first model progs/player.mdl is not a level"},
        {Bytes([&](test_msg_t &m) { Info(m, 15, 1, {"../zu1/maps/walk.bsp"}); }),
         "Model ../zu1/maps/walk.bsp not found"},
        {Bytes([](test_msg_t &m) {
             // Runs one past the limit on purpose: the first MAX_STATIC_ENTITIES are accepted and
             // the last one is refused.
             for (int i = 0; i <= MAX_STATIC_ENTITIES; i++) {
                 m.Byte(svc_spawnstatic).Byte(2).Byte(0).Byte(0).Byte(0);
                 m.Coord(0).Angle(0).Coord(0).Angle(0).Coord(0).Angle(0);
             }
         }),
         "Too many static entities"},
    };
    for (const badcase_t &c : cases) {
        SCOPED_TRACE(c.message);
        Start();
        // The case before ended in a disconnect, so each needs its own connection.
        ConnectWithoutServer(4);
        parse_result_t r = Test_Parse(c.bytes);
        EXPECT_TRUE(r.ended);
        EXPECT_NE(r.out.find("Host_Error: "), std::string::npos) << r.out;
        // Only a part of the text is searched for, which lets a row give just the beginning, as
        // the svc_time ones do.
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(cls.state, ca_disconnected) << "the game is over";
    }
}

TEST_F(ClientParse, LongPatternsAndNamesAreCut) {
    // The longest strings the reader takes whole (of 2047 characters it
    // leaves the terminator, which then reads as a command and ends the
    // game); the records keep what they hold.
    std::string text(2046, 'k');
    test_msg_t m;
    // Two long strings in a row: the name is read correctly only if the pattern was consumed
    // whole, although its record keeps just the front of it.
    m.Byte(svc_lightstyle).Byte(7).String(text).Byte(svc_updatename).Byte(0).String(text);
    parse_result_t r = Test_Parse(m.bytes);
    ASSERT_FALSE(r.ended) << r.out;
    EXPECT_EQ(std::string(cl_lightstyle[7].map), std::string(MAX_STYLESTRING - 1, 'k'));
    // The length must be that of the shortened copy, not 2046, because it is used to step through
    // the pattern.
    EXPECT_EQ(cl_lightstyle[7].length, MAX_STYLESTRING - 1);
    EXPECT_EQ(std::string(cl.scores[0].name), std::string(MAX_SCOREBOARDNAME - 1, 'k'));
}

// Covers numbers that are legal in the message but may not be legal as an index: a skin, a model
// number held in a statistic, and a bit number.
TEST_F(ClientParse, NumbersFromTheServerAreCheckedWhereTheyIndex) {
    // A skin the model does not have falls back to its first.
    const aliashdr_t *hdr = static_cast<aliashdr_t *>(Mod_Extradata(cl.modelprecache[2]));
    test_msg_t m;
    m.Byte(svc_time).Float(1);
    // Entity 4 asks for skin 200, which must become 0. Entity 5 asks for the last skin the model
    // has, which must be kept, so the limit is tested from both sides.
    m.Byte(EU_SIGNAL | EU_MOREBITS).Byte((EU_MODEL | EU_SKIN) >> 8).Byte(4).Byte(2).Byte(200);
    m.Byte(EU_SIGNAL | EU_MOREBITS)
        .Byte((EU_MODEL | EU_SKIN) >> 8)
        .Byte(5)
        .Byte(2)
        .Byte(hdr->numskins - 1);
    ASSERT_FALSE(Test_Parse(m.bytes).ended);
    EXPECT_EQ(cl_entities[4].skinnum, 0);
    EXPECT_EQ(cl_entities[5].skinnum, hdr->numskins - 1);

    // The view weapon's statistic is any long the server sends.
    cl.stats[STAT_WEAPON] = 300;
    // 300 is past the model table and -1 before it; both give no model instead of reading outside
    // the table.
    EXPECT_EQ(CL_WeaponModel(), nullptr);
    cl.stats[STAT_WEAPON] = -1;
    EXPECT_EQ(CL_WeaponModel(), nullptr);
    cl.stats[STAT_WEAPON] = 2;
    EXPECT_EQ(CL_WeaponModel(), cl.modelprecache[2]);

    // With an expansion the active weapon is the number of its bit; a number
    // past 31 names no bit.
    standard_game = false;
    // 3 gives bit value 8 and 31 the top bit. 32 and 200 must give 0: shifting a 32-bit number by
    // 32 or more is undefined in C++, so the range has to be tested before the shift.
    for (int weapon : {3, 31, 32, 200}) {
        test_msg_t d;
        // No flags are set, yet the items and health are still sent. The last of the six bytes on
        // the next line is the weapon.
        d.Byte(svc_clientdata).Short(0).Long(0).Short(1);
        d.Byte(0).Byte(0).Byte(0).Byte(0).Byte(0).Byte(weapon);
        ASSERT_FALSE(Test_Parse(d.bytes).ended);
        EXPECT_EQ(static_cast<unsigned>(cl.stats[STAT_ACTIVEWEAPON]),
                  weapon < 32 ? 1u << weapon : 0u)
            << weapon;
    }
    // The flag is global. In the standard game the weapon byte is stored as it comes, as the
    // clientdata case above expects with its 8.
    standard_game = true;
}

TEST_F(ClientParse, ShownetTracesEveryCommand) {
    Cvar_Set("cl_shownet", "2");
    test_msg_t m;
    // Eight bytes in all: one for the nop, five for the time with its float, and two for a fast
    // update of entity 3 that changes no field.
    m.Byte(svc_nop).Byte(svc_time).Float(1).Byte(EU_SIGNAL).Byte(3);
    parse_result_t r = Test_Parse(m.bytes);
    ASSERT_FALSE(r.ended);
    // The numbers are the offsets of the commands: the nop is at 0, the time at 1, the update at 1
    // + 5 = 6 and the end at 8.
    EXPECT_NE(r.out.find("------------------\n  0:svc_nop\n  1:svc_time\n  6:fast update\n  8:END "
                         "OF MESSAGE\n"),
              std::string::npos)
        << r.out;

    // Numbers past the table print as unknown, then end the game; no name is
    // read from past the table's end.
    for (int cmd = svc_count; cmd < 128; cmd++) {
        // Stops at 127, since from 128 on the signal bit is set and the byte would be read as a
        // fast update. Each number ends the game, so each needs a new start.
        Start();
        ConnectWithoutServer();
        Cvar_Set("cl_shownet", "2");
        test_msg_t bad;
        bad.Byte(cmd);
        r = Test_Parse(bad.bytes);
        EXPECT_TRUE(r.ended) << cmd;
        EXPECT_NE(r.out.find("  0:(unknown command)\n"), std::string::npos) << r.out;
    }

    Start();
    ConnectWithoutServer();
    Cvar_Set("cl_shownet", "1");
    r = Test_Parse(m.bytes);
    // At level 1 only the size of the message is printed, 8 for the same bytes as before, and it
    // has to be the very first output.
    EXPECT_EQ(r.out.find("8 "), 0u) << r.out;
}
