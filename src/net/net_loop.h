// The loopback driver: the local client and the server in the same process,
// joined by a pair of connections whose messages go straight into the
// peer's receive queue.
#pragma once

#include "net/net.h"

int Loop_Init();
void Loop_Listen(bool state);
void Loop_SearchForHosts(bool xmit);
bsocket_t *Loop_Connect(const char *host);
bsocket_t *Loop_CheckNewConnections();
int Loop_GetMessage(bsocket_t *sock);
int Loop_SendMessage(bsocket_t *sock, sizebuf_t *data);
int Loop_SendUnreliableMessage(bsocket_t *sock, sizebuf_t *data);
bool Loop_CanSendMessage(bsocket_t *sock);
bool Loop_CanSendUnreliableMessage(bsocket_t *sock);
void Loop_Close(bsocket_t *sock);
void Loop_Shutdown();

// Forgets the pair; the layer's start calls it before the records exist.
void Loop_Reset();
