// The network layer over the loopback driver: connecting, reliable and
// unreliable messages and what may drop them, can-send, closing, the record
// limits, the server search and the console commands.
#include "client/client.h"
#include "common/common.h"
#include "console/cmd.h"
#include "host/host.h"
#include "nettest.h"
#include "server/server.h"

#include <gtest/gtest.h>

// Checks the network layer with both ends of a loopback connection held in one process: what is
// sent on one end is read on the other. Connect fills in the two ends, and Read pairs the result
// of NET_GetMessage with the bytes: 1 is a reliable message, 2 an unreliable one, 0 nothing
// waiting and -1 a refusal. NetTest_Start runs before each test of the fixture. Several tests then
// set server and network globals such as sv.active, svs.maxclients and net_activeconnections by
// hand to reach a state without running a server.
struct Net : ::testing::Test {
    bsocket_t *client = nullptr;
    bsocket_t *server = nullptr;
    void SetUp() override { NetTest_Start(); }
    void Connect() { NetTest_ConnectLocal(&client, &server); }
    // Reads one message on sock: the result and what arrived.
    std::pair<int, std::string> Read(bsocket_t *sock) {
        // The bytes are fetched for a positive result alone; with 0 or -1 no message arrived and
        // the string stays empty.
        int r = NET_GetMessage(sock);
        return {r, r > 0 ? NetTest_Received() : std::string()};
    }
};

TEST_F(Net, ALocalConnectGivesThePairOfConnections) {
    EXPECT_EQ(NET_CheckNewConnections(), nullptr) << "nothing pending before a connect";
    Connect();
    EXPECT_STREQ(client->address, "localhost");
    EXPECT_STREQ(server->address, "LOCAL");
    EXPECT_EQ(client->driver, 0);
    EXPECT_FALSE(client->disconnected);
    EXPECT_EQ(NET_CheckNewConnections(), nullptr) << "one connect, one new connection";

    // "local" is matched ignoring case, but the loopback driver wants it exact.
    NET_Close(client);
    NET_Close(server);
    // A failed connect to a named host returns null and leaves an empty server list on the
    // console.
    std::string out = NetTest_Output([] { EXPECT_EQ(NET_Connect("LOCAL"), nullptr); });
    EXPECT_EQ(out, "\nServer          Map             Users\n"
                   "--------------- --------------- -----\n"
                   "No Brask servers found.\n\n");
}

TEST_F(Net, ReliableMessagesArriveWholeAndInOrderWithUnreliableOnesBetween) {
    Connect();
    test_message_t a("first reliable"), u1("x"), u2("odd!!"), u3("sixsix"), b("second reliable");

    EXPECT_EQ(NET_SendUnreliableMessage(server, &u1.buf), 1);
    EXPECT_EQ(NET_SendMessage(server, &a.buf), 1);
    EXPECT_EQ(NET_SendUnreliableMessage(server, &u2.buf), 1);
    EXPECT_EQ(NET_SendUnreliableMessage(server, &u3.buf), 1);
    // Frames of odd lengths still start on multiples of 4.
    EXPECT_EQ(client->receive_length, 8 + 20 + 12 + 12);

    EXPECT_EQ(Read(client), std::make_pair(2, std::string("x")));
    EXPECT_EQ(Read(client), std::make_pair(1, std::string("first reliable")));
    EXPECT_EQ(Read(client), std::make_pair(2, std::string("odd!!")));
    EXPECT_EQ(Read(client), std::make_pair(2, std::string("sixsix")));
    EXPECT_EQ(Read(client).first, 0);

    // The other direction is independent.
    EXPECT_EQ(NET_SendMessage(client, &b.buf), 1);
    // The client's own queue stays empty because a send goes into the peer's queue.
    EXPECT_EQ(Read(client).first, 0);
    EXPECT_EQ(Read(server), std::make_pair(1, std::string("second reliable")));
}

TEST_F(Net, CanSendIsFalseWhileAReliableMessageIsInFlight) {
    EXPECT_FALSE(NET_CanSendMessage(nullptr));
    Connect();
    test_message_t r("r"), u("u");

    EXPECT_TRUE(NET_CanSendMessage(server));
    // Queuing a reliable message closes the sender's gate, and the peer reading that message opens
    // it again. Unreliable traffic in either step leaves the gate as it was.
    NET_SendMessage(server, &r.buf);
    EXPECT_FALSE(NET_CanSendMessage(server));
    NET_SendUnreliableMessage(server, &u.buf);
    EXPECT_FALSE(NET_CanSendMessage(server));

    EXPECT_EQ(Read(server).first, 0) << "reading its own end frees nothing";
    EXPECT_FALSE(NET_CanSendMessage(server));
    EXPECT_EQ(Read(client).first, 1) << "the reliable one was queued first";
    EXPECT_TRUE(NET_CanSendMessage(server));
    EXPECT_EQ(Read(client).first, 2);
    EXPECT_TRUE(NET_CanSendMessage(server));
    EXPECT_TRUE(NET_CanSendMessage(client)) << "each direction has its own flight";
}

TEST_F(Net, UnreliableMessagesAreDroppedOnlyWhenTheQueueIsFull) {
    Connect();
    test_message_t datagram(NET_MAXDATAGRAM, 'd');
    int sent = 0;
    // A queued datagram returns 1 and a dropped one 0, so the sum counts those that fitted. Twenty
    // must be more than the queue can hold, or nothing would be dropped.
    for (int i = 0; i < 20; i++) {
        datagram.bytes[0] = static_cast<uint8_t>(i);
        int r = NET_SendUnreliableMessage(server, &datagram.buf);
        ASSERT_GE(r, 0);
        sent += r;
    }
    // A datagram takes up its own length and the 4-byte frame header, and a part of a frame is not
    // queued.
    EXPECT_EQ(sent, LOOP_QUEUE_SIZE / (NET_MAXDATAGRAM + 4));
    test_message_t huge(NET_MAXMESSAGE + 1);
    // The queue is full at this point. Starting again with an empty one makes sure that the
    // refusal below comes from the message's size and not from a lack of room.
    NET_Close(client);
    NET_Close(server);
    Connect();
    EXPECT_EQ(NET_SendUnreliableMessage(server, &huge.buf), 0) << "larger than any message";

    // Those that were queued come out in order.
    for (int i = 0; i < 3; i++) {
        // The first byte numbers the datagram so that the reads below can check the order.
        datagram.bytes[0] = static_cast<uint8_t>(i);
        NET_SendUnreliableMessage(server, &datagram.buf);
    }
    for (int i = 0; i < 3; i++) {
        auto [r, bytes] = Read(client);
        EXPECT_EQ(r, 2);
        ASSERT_EQ(bytes.size(), static_cast<size_t>(NET_MAXDATAGRAM));
        EXPECT_EQ(bytes[0], i);
    }
}

// A server frame queues a client's datagram and then its reliable buffer;
// both fit even at their largest, and a reliable message makes room for
// itself by pushing out queued unreliable ones.
TEST_F(Net, AFullReliableMessageFitsBesideADatagramAndDisplacesOlderDatagrams) {
    Connect();
    test_message_t datagram(NET_MAXDATAGRAM, 'd'), reliable(MAX_MSGLEN, 'r'),
        full(NET_MAXMESSAGE, 'f');
    EXPECT_EQ(NET_SendUnreliableMessage(server, &datagram.buf), 1);
    EXPECT_EQ(NET_SendMessage(server, &reliable.buf), 1);
    // These two reads also empty the queue, which the eight datagrams below need in order to fit.
    EXPECT_EQ(Read(client).first, 2);
    EXPECT_EQ(Read(client), std::make_pair(1, std::string(MAX_MSGLEN, 'r')));

    // Fill the queue with datagrams, then send the largest reliable message.
    for (int i = 0; i < 8; i++) {
        datagram.bytes[0] = static_cast<uint8_t>(i);
        ASSERT_EQ(NET_SendUnreliableMessage(server, &datagram.buf), 1);
    }
    // Room is made from the oldest end: datagrams 0 to 6 go and 7 stays. It was queued before the
    // reliable message, so it is also read before it.
    EXPECT_EQ(NET_SendMessage(server, &full.buf), 1);
    auto [r, bytes] = Read(client);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(bytes[0], 7) << "the newest datagram stays, the older ones made room";
    EXPECT_EQ(Read(client), std::make_pair(1, std::string(NET_MAXMESSAGE, 'f')));
    EXPECT_EQ(Read(client).first, 0);
}

TEST_F(Net, AReliableMessageThatCanNeverFitIsFatal) {
    Connect();
    test_message_t huge(NET_MAXMESSAGE + 1), full(NET_MAXMESSAGE);
    // One byte over NET_MAXMESSAGE is fatal here, while the same length sent as an unreliable
    // message is merely dropped with 0.
    EXPECT_EXIT(NET_SendMessage(server, &huge.buf), ::testing::ExitedWithCode(1),
                "Error: Loop_SendMessage: overflow");
    // A second full one while the first is still queued: the sender ignored can-send.
    EXPECT_EXIT(
        {
            NET_SendMessage(server, &full.buf);
            NET_SendMessage(server, &full.buf);
        },
        ::testing::ExitedWithCode(1), "Error: Loop_SendMessage: overflow");
}

TEST_F(Net, ADroppedConnectionLeavesThePeerWithItsQueueAndNoWayToSend) {
    Connect();
    test_message_t m("last words");
    NET_SendMessage(client, &m.buf);
    NET_Close(client);
    // The closed record is still used below: later calls on it see the disconnected flag and
    // refuse.
    EXPECT_TRUE(client->disconnected);

    // A peer that has gone gives -1, unlike the 0 of a dropped datagram, so a caller can tell a
    // dead connection from a full queue.
    EXPECT_EQ(NET_SendMessage(server, &m.buf), -1);
    EXPECT_EQ(NET_SendUnreliableMessage(server, &m.buf), -1);
    EXPECT_FALSE(NET_CanSendMessage(server));
    // What was sent before the close is still delivered, because it already sat in the server's
    // own queue.
    EXPECT_EQ(Read(server), std::make_pair(1, std::string("last words")));
    EXPECT_EQ(Read(server).first, 0);

    // The closed end is refused with a message; closing it again does nothing.
    EXPECT_EQ(NetTest_Output([&] { EXPECT_EQ(NET_GetMessage(client), -1); }),
              "NET_GetMessage: disconnected socket\n");
    EXPECT_EQ(NetTest_Output([&] { EXPECT_EQ(NET_SendMessage(client, &m.buf), -1); }),
              "NET_SendMessage: disconnected socket\n");
    EXPECT_EQ(NetTest_Output([&] { EXPECT_EQ(NET_SendUnreliableMessage(client, &m.buf), -1); }),
              "NET_SendMessage: disconnected socket\n");
    EXPECT_FALSE(NET_CanSendMessage(client));
    NET_Close(client);
    NET_Close(nullptr);
    EXPECT_EQ(NET_GetMessage(nullptr), -1);
    EXPECT_EQ(NET_SendMessage(nullptr, &m.buf), -1);

    // A new connect keeps the server's end and makes a new client end.
    bsocket_t *again = NET_Connect("local");
    ASSERT_NE(again, nullptr);
    // The server's record outlived its peer, so the new client end is paired with it and the same
    // pointer is reported as a new connection.
    EXPECT_EQ(NET_CheckNewConnections(), server);
    EXPECT_EQ(NET_SendMessage(again, &m.buf), 1);
    EXPECT_EQ(Read(server).first, 1);
}

TEST_F(Net, RecordsRunOutAtTheServerSlotsOrTheFreeList) {
    // One slot taken by an accepted client: nothing more may connect.
    Connect();
    // The count now equals the one slot allowed, so the connect is refused even though both
    // records have just been given back.
    net_activeconnections = 1;
    NET_Close(client);
    NET_Close(server);
    // Comparing the position with 0 asks that the output begin with this line; whatever the failed
    // connect prints after it is accepted.
    EXPECT_EQ(NetTest_Output([] {
                  EXPECT_EQ(NET_Connect("local"), nullptr);
              }).find("Loop_Connect: no bsocket available\n"),
              0u);

    // Records: the slot limit plus one for the local client.
    net_activeconnections = 0;
    // With 16 slots and none in use the slot check cannot stop the loop, so it ends when the free
    // list is empty. For a limit of 4, as in the maxplayers cases further down, that is 5 records.
    svs.maxclients = 16;
    net_current_driver = 0; // as inside a call to driver 0
    int records = 0;
    while (NET_AllocBSocket())
        records++;
    EXPECT_EQ(records, svs.maxclientslimit + 1);

    // This record did not come from NET_AllocBSocket, so it is not among the active ones and
    // freeing it is fatal.
    static bsocket_t stray;
    EXPECT_EXIT(NET_FreeBSocket(&stray), ::testing::ExitedWithCode(1),
                "Error: NET_FreeBSocket: not active");
}

TEST_F(Net, SendToAllReachesEveryActiveLocalClientAtOnce) {
    Connect();
    svs.clients[0].active = true;
    svs.clients[0].netconnection = server;
    // A slot that was dropped but still names a connection is passed over.
    svs.clients[1].netconnection = client;
    svs.maxclients = 2;
    test_message_t m("\x02");
    EXPECT_EQ(NET_SendToAll(&m.buf, 5), 0);
    EXPECT_EQ(Read(client), std::make_pair(1, std::string("\x02")));
    // Slot 1 names the client's end, and a send through that would land in the server's queue. An
    // empty queue here shows that the inactive slot was skipped.
    EXPECT_EQ(Read(server).first, 0);
}

TEST_F(Net, PollRunsDueProceduresInTimeOrder) {
    static std::string order;
    order.clear();
    // Static because the schedule keeps pointers to these: the last one is not due yet and stays
    // on it after the test returns.
    static poll_procedure_t a, b, c, later;
    // The lambda can serve as a plain function pointer because it captures nothing. That works
    // since order is static, and the letter to add comes through the argument.
    auto note = [](void *arg) { order += static_cast<const char *>(arg); };
    a = {nullptr, 0, note, const_cast<char *>("a")};
    b = {nullptr, 0, note, const_cast<char *>("b")};
    c = {nullptr, 0, note, const_cast<char *>("c")};
    later = {nullptr, 0, note, const_cast<char *>("!")};
    // The second argument is an offset from now, so a negative one is already due. They are
    // scheduled as b, a, c but are due at -3, -2 and -1, which gives "abc".
    SchedulePollProcedure(&later, 1000);
    SchedulePollProcedure(&b, -2);
    SchedulePollProcedure(&a, -3);
    SchedulePollProcedure(&c, -1);
    NET_Poll();
    EXPECT_EQ(order, "abc");
    // A procedure that has run is off the schedule, so a second poll adds nothing.
    NET_Poll();
    EXPECT_EQ(order, "abc");
}

// A search takes 1.5 seconds; this one also connects to what it found.
TEST_F(Net, SearchListsTheLocalServerAndAConnectWithoutAHostUsesIt) {
    // Setting these fields by hand is enough for the loopback driver to report a server. The
    // level's name becomes the Map column, and the connection count with the slot limit becomes
    // "0/ 1".
    sv.active = true;
    COM_strlcpy(sv.name, "start", sizeof(sv.name));
    net_activeconnections = 0;
    std::string out = NetTest_Output([&] { client = NET_Connect(nullptr); });
    EXPECT_NE(client, nullptr);
    EXPECT_EQ(out, "Looking for Brask servers...\n"
                   "Server          Map             Users\n"
                   "--------------- --------------- -----\n"
                   "local           start            0/ 1\n"
                   "== end list ==\n\n"
                   "Connecting to...\nlocal @ local\n\n");
    EXPECT_FALSE(slist_in_progress);

    // A cached server's name connects through its connect name, without a search.
    NET_Close(client);
    // Renaming the entry leaves its connect name, "local", in place. The name is matched ignoring
    // case, so "hall" finds "Hall" and the connect goes on to the loopback driver.
    COM_strlcpy(hostcache[0].name, "Hall", sizeof(hostcache[0].name));
    EXPECT_NE(NET_Connect("hall"), nullptr);
}

TEST_F(Net, SearchForAServerThatIsNotThereIsSilentUntilItFails) {
    std::string out = NetTest_Output([] { EXPECT_EQ(NET_Connect("elsewhere"), nullptr); });
    // The "Looking for Brask servers..." line of a search without a host does not appear; the
    // empty list at the end is all that is printed.
    EXPECT_EQ(out, "\nServer          Map             Users\n"
                   "--------------- --------------- -----\n"
                   "No Brask servers found.\n\n");
}

TEST_F(Net, TheLocalServerEntryKeepsNamesWithinTheirFields) {
    sv.active = true;
    std::string longname(63, 'm');
    COM_strlcpy(sv.name, longname.c_str(), sizeof(sv.name));
    Cvar_Set("hostname", std::string(200, 'h').c_str());
    svs.maxclients = 3;
    // Calling the driver directly fills hostcache at once, without the timed search around it.
    net_drivers[0].SearchForHosts(true);
    ASSERT_EQ(hostcache_count, 1);
    // The fields hold 15 characters and a terminator, so the 200-character host name and the
    // 63-character level name are both cut to 15.
    EXPECT_EQ(std::string(hostcache[0].name), std::string(15, 'h'));
    EXPECT_EQ(std::string(hostcache[0].map), std::string(15, 'm'));
    EXPECT_STREQ(hostcache[0].connect_name, "local");
    EXPECT_EQ(hostcache[0].max_users, 3);

    sv.active = false;
    // Without this reset the count would still be 1 from the first search, and the check below
    // would prove nothing.
    hostcache_count = 0;
    net_drivers[0].SearchForHosts(true);
    EXPECT_EQ(hostcache_count, 0) << "no server, nothing to find";
}

TEST_F(Net, ConsoleCommands) {
    // The cases run in order and share state. A count above 1 queues "listen 1", and 99 is cut to
    // the limit of 4 with a message. Ports 0 and 65535 lie just outside the accepted range and
    // change nothing. Port 27001 is accepted and queues nothing, because the network is not
    // listening at that point.
    struct {
        const char *line;
        const char *output;
        const char *queued; // what the command buffer holds afterwards
    } cases[] = {
        {"listen", "\"listen\" is \"0\"\n", ""},
        {"maxplayers", "\"maxplayers\" is \"1\"\n", ""},
        {"maxplayers 0", "", ""},
        {"maxplayers 3", "", "listen 1\n"},
        {"maxplayers 99", "\"maxplayers\" set to \"4\"\n", "listen 1\n"},
        {"port", "\"port\" is \"26000\"\n", ""},
        {"port 0", "Bad value, must be between 1 and 65534\n", ""},
        {"port 65535", "Bad value, must be between 1 and 65534\n", ""},
        {"port 27001", "", ""},
    };
    for (const auto &c : cases) {
        // Clearing the buffer also throws away a "listen 1" queued by the case before. It never
        // runs, so listening stays off throughout the table.
        SZ_Clear(&cmd_text);
        EXPECT_EQ(NetTest_Output([&] { Cmd_ExecuteString(c.line, src_command); }), c.output)
            << c.line;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(cmd_text.data),
                              static_cast<size_t>(cmd_text.cursize)),
                  c.queued)
            << c.line;
    }
    EXPECT_EQ(net_port, 27001);
    EXPECT_EQ(svs.maxclients, 4);
    EXPECT_STREQ(Cvar_VariableString("deathmatch"), "1");

    // Listening: a new port restarts it, one player stops it.
    SZ_Clear(&cmd_text);
    // This line runs at once, while the commands that follow merely queue their listen lines.
    // Listening therefore stays on: the port change queues "listen 0" and "listen 1", and going
    // down to one player then adds the last "listen 0".
    Cmd_ExecuteString("listen 1", src_command);
    EXPECT_TRUE(net_listening);
    Cmd_ExecuteString("port 27002", src_command);
    Cmd_ExecuteString("maxplayers 1", src_command);
    EXPECT_EQ(
        std::string(reinterpret_cast<char *>(cmd_text.data), static_cast<size_t>(cmd_text.cursize)),
        "listen 0\nlisten 1\nlisten 0\n");
    EXPECT_STREQ(Cvar_VariableString("deathmatch"), "0");

    sv.active = true;
    EXPECT_EQ(NetTest_Output([] { Cmd_ExecuteString("maxplayers 2", src_command); }),
              "maxplayers can not be changed while a server is running.\n");
    // The refused command left the count at 1, as set by "maxplayers 1" above.
    EXPECT_EQ(svs.maxclients, 1);
}

// No fixture is used, because its SetUp would first start the network without these switches. The
// cases start it again in the same process, and a dedicated start turns listening on without
// -listen.
TEST(NetInit, SwitchesOnTheCommandLine) {
    NetTest_Start({"-udpport", "27500", "-listen"});
    EXPECT_EQ(net_port, 27500);
    EXPECT_EQ(net_default_port, 27500);
    EXPECT_TRUE(net_listening);
    EXPECT_TRUE(net_drivers[0].initialized);
    EXPECT_STREQ(net_drivers[0].name, "Loopback");

    // A dedicated server listens and has no loopback client.
    NetTest_Start({"-dedicated"}, 8);
    EXPECT_TRUE(net_listening);
    EXPECT_FALSE(net_drivers[0].initialized);
    EXPECT_EQ(NET_Connect("local"), nullptr);

    // The switch is the last argument, so there is no number to read after it and the start ends
    // the process.
    EXPECT_EXIT(NetTest_Start({"-port"}), ::testing::ExitedWithCode(1),
                "Error: NET_Init: you must specify a number after -port");
}
