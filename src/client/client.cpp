// The client's global records.
#include "client/client.h"

client_static_t cls;
client_state_t cl;
