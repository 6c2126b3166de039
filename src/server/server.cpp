// The server's global records.
#include "server/server.h"

server_t sv;
server_static_t svs;
client_t *host_client;
int current_skill;
