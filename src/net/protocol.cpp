// The protocol's layouts in executable form: the names that traces print,
// and a reader that walks any message by the layout tables of protocol.h.
// The client's parser and the server's writers keep their own code; this
// reader is what checks them (and demos and recordings) against the one
// description of the wire.
#include "net/protocol.h"

#include "common/msg.h"

// Entity updates, whose first byte is 128 or more, also get the fallback name, since the table
// holds only numbers below svc_count.
const char *Proto_SvcName(int cmd) {
    if (cmd < 0 || cmd >= svc_count)
        return "(unknown command)";
    return svc_layouts[cmd].name;
}

const char *Proto_ClcName(int cmd) {
    if (cmd < 0 || cmd >= clc_count)
        return "(unknown command)";
    return clc_layouts[cmd].name;
}

// Carries the caller's callback and its context unchanged through the whole walk; with a null
// visit the fields are still read and checked, just not reported.
struct proto_reader_t {
    msg_visit_t visit;
    void *ctx;
};

static msg_value_t Proto_ReadField(msg_field_t type) {
    // Only the member matching the type is filled in; the others stay zero or null.
    msg_value_t v = {type, 0, 0, nullptr};
    switch (type) {
    case MF_CHAR: v.i = MSG_ReadChar(); break;
    case MF_BYTE: v.i = MSG_ReadByte(); break;
    case MF_SHORT: v.i = MSG_ReadShort(); break;
    case MF_LONG: v.i = MSG_ReadLong(); break;
    case MF_FLOAT: v.f = MSG_ReadFloat(); break;
    case MF_STRING: v.s = MSG_ReadString(); break;
    case MF_COORD: v.f = MSG_ReadCoord(); break;
    case MF_ANGLE: v.f = MSG_ReadAngle(); break;
    }
    return v;
}

// A field that runs past the end is returned but not reported, so callers test msg_badread before
// relying on the value.
static msg_value_t Proto_Field(const proto_reader_t &r, msg_field_t type) {
    msg_value_t v = Proto_ReadField(type);
    if (r.visit && !msg_badread)
        r.visit(r.ctx, v);
    return v;
}

static bool Proto_Fields(const proto_reader_t &r, const char *fields) {
    for (const char *f = fields; *f && !msg_badread; f++)
        Proto_Field(r, static_cast<msg_field_t>(*f));
    return !msg_badread;
}

// Walks a whole table in wire order. With sound flags of 1, it reads the volume byte, skips the
// attenuation and then reads the five unconditional fields. If reading the flags themselves
// failed, the loop stops before the first field.
template <size_t N>
static bool Proto_Flagged(const proto_reader_t &r, int bits,
                          const msg_flagged_field_t (&fields)[N]) {
    for (const msg_flagged_field_t &f : fields) {
        if (msg_badread)
            break;
        if (!f.bit || (bits & f.bit))
            Proto_Field(r, f.type);
    }
    return !msg_badread;
}

// A list of names ended by an empty one; the reader keeps at most 255.
static bool Proto_NameList(const proto_reader_t &r) {
    // The bound is inclusive to leave room for the terminator: 255 names and the empty string take
    // 256 reads.
    for (int n = 0; n <= MAX_PRECACHE_NAMES; n++) {
        msg_value_t v = Proto_Field(r, MF_STRING);
        if (msg_badread)
            return false;
        if (!v.s[0])
            return true;
    }
    return false;
}

static bool Proto_EntityUpdate(const proto_reader_t &r, int first) {
    int bits = first & 0xff;
    // The second flag byte must come before the entity number, because EU_LONGENTITY (bit 14) lies
    // in it and sets that number's width. For example, 0x81 then 0x04 gives 0x481: a byte entity
    // number, then a model byte.
    if (bits & EU_MOREBITS)
        bits |= Proto_Field(r, MF_BYTE).i << 8;
    Proto_Field(r, (bits & EU_LONGENTITY) ? MF_SHORT : MF_BYTE);
    return Proto_Flagged(r, bits, eu_fields);
}

static bool Proto_Layout(const proto_reader_t &r, const msg_layout_t &layout) {
    switch (layout.body) {
    case MB_INVALID: return false;
    case MB_FIELDS: return Proto_Fields(r, layout.fields);
    case MB_SOUND: return Proto_Flagged(r, Proto_Field(r, MF_BYTE).i, sound_fields);
    case MB_CLIENTDATA: return Proto_Flagged(r, Proto_Field(r, MF_SHORT).i, clientdata_fields);
    case MB_SERVERINFO:
        return Proto_Fields(r, layout.fields) && Proto_NameList(r) && Proto_NameList(r);
    case MB_TEMPENTITY: {
        int type = Proto_Field(r, MF_BYTE).i;
        // The type indexes te_fields, so it is checked first.
        if (msg_badread || type < 0 || type >= TE_COUNT)
            return false;
        return Proto_Fields(r, te_fields[type]);
    }
    }
    return false;
}

bool Proto_ReadServerCommand(int cmd, msg_visit_t visit, void *ctx) {
    proto_reader_t r = {visit, ctx};
    // Tested before the range check, which would otherwise reject every fast update.
    if (cmd & EU_SIGNAL)
        return Proto_EntityUpdate(r, cmd);
    if (cmd < 0 || cmd >= svc_count)
        return false;
    return Proto_Layout(r, svc_layouts[cmd]);
}

bool Proto_ReadClientCommand(int cmd, msg_visit_t visit, void *ctx) {
    if (cmd < 0 || cmd >= clc_count)
        return false;
    proto_reader_t r = {visit, ctx};
    return Proto_Layout(r, clc_layouts[cmd]);
}

// Rewinds net_message and moves the shared read position. An empty message passes; otherwise the
// first bad command ends the walk.
static bool Proto_CheckMessage(bool (*read)(int, msg_visit_t, void *)) {
    MSG_BeginReading();
    while (msg_readcount < net_message.cursize)
        if (!read(MSG_ReadByte(), nullptr, nullptr))
            return false;
    return true;
}

bool Proto_CheckServerMessage() {
    return Proto_CheckMessage(Proto_ReadServerCommand);
}

bool Proto_CheckClientMessage() {
    return Proto_CheckMessage(Proto_ReadClientCommand);
}
