"""Packets of the older units' request/acknowledge protocol, from the packet tables: a 16-byte
header (prot, vProt, orden, cabeceraSize, numPacket, options) and a payload per command code.
None of the layouts has padding, so struct formats with '>' or '<' give the wire image."""
import struct

MAGIC = 0x4542
HEADER = ("HHHHII", ("prot", "vProt", "orden", "cabeceraSize", "numPacket", "options"))

# code: (display name, record, payload format, payload field names)
TYPES = {
    1: ("Set IP & SubnetMask", "pkt_cambiarInfoRed", "II", ("IP", "SubnetMask")),
    2: ("Discover", "pkt_peticionDiscover", "I", ("hostIP",)),
    3: ("Reply Discover", "pkt_respuestaDiscover", "IIBB6sHBBHBBI20s48sII",
        ("dispIP", "SubnetMask", "primeraVez", "yaConectado", "dispMAC", "vBootloader", "vHardware",
         "vDisp", "dispType", "numConfig", "memInv", "flagsPassword", "grupo", "info", "timeStampLW",
         "timeStampHW")),
    4: ("Change Dev Info", "pkt_cambiaInfo", "I48s20s", ("tipoInfo", "info", "group")),
    6: ("Ping", "pkt_postCabecera", "", ()),
    8: ("Get info", "pkt_peticionInfo", "i", ("numConfig",)),
    9: ("Get info Reply", "pkt_respuestaInfo", "iII", ("preset", "tamanyoTotal", "tamanyo")),
    10: ("Set Config", "pkt_cambiaConfig", "iHHII20s",
         ("numConfig", "whatToDo", "ceros", "newTimeStampLW", "newTimeStampHW", "nombre")),
    11: ("Reset", "pkt_reset", "B", ("tipo",)),
    12: ("Check Pass", "pkt_cambiarPassword", "II", ("pass", "flagsPass")),
    13: ("Reply Pass", "pkt_replyPassword", "IBBH", ("flagsPass", "validPass", "rellenoCeros", "rellenoCeros2")),
    14: ("Update", "pkt_update", "IIII", ("numBytes", "dir", "status", "newVersion")),
    16: ("Read", "pkt_peticionLectura", "iHHI", ("memoria", "tipoLectura", "numDatos", "dir")),
    17: ("Reply Read", "pkt_respuestaLectura", "iHHI", ("memoria", "tipoLectura", "numDatos", "dir")),
    18: ("Write", "pkt_escrituraDatos", "iHHI", ("memoria", "tipo", "numDatos", "dir")),
    21: ("Tell pages", "pkt_enviaPagina", "I", ("dirInicial",)),
    22: ("Reply pages", "pkt_respuestaPaginas", "I", ("dirInicial",)),
    # Sent with a 4-byte options word, read back as the bare header.
    23: ("Connect", "pkt_connect", "I", ("opts",)),
    24: ("Disconnect", "pkt_postCabecera", "", ()),
    25: ("ACK", "pkt_ack", "", ()),
}
PARSE_AS_HEADER = {23}

TEXT_FIELDS = {"info", "group", "nombre"}  # fixed-width 8-bit text
BYTE_FIELDS = {"dispMAC", "grupo"} | {"info"}  # arrays (the reply's info is an array too)


def size_of(code, parsing=True):
    _, _, fmt, _ = TYPES[code]
    if parsing and code in PARSE_AS_HEADER:
        fmt = ""
    return struct.calcsize(">" + HEADER[0] + fmt)


def command_name(code):
    t = TYPES.get(code)
    return t[0] if t else "Unknown %04X" % code


def order_of(data):
    if len(data) >= 2 and data[0] == 0x42 and data[1] == 0x45:
        return "<"
    if len(data) >= 2 and data[0] == 0x45 and data[1] == 0x42:
        return ">"
    return None


def encode(code, fields=None, order=">", extra=b"", num=0, vprot=9, header_size=None):
    """The image of a packet; fields default to zero or empty."""
    fields = dict(fields or {})
    _, _, fmt, names = TYPES[code]
    if header_size is None:
        header_size = 0 if code == 2 else (16 if vprot > 8 else struct.calcsize(">" + HEADER[0] + fmt) + len(extra) - 16)
    head = dict(prot=MAGIC, vProt=vprot, orden=code, cabeceraSize=header_size, numPacket=num, options=0)
    for k in HEADER[1]:
        if k in fields:
            head[k] = fields.pop(k)
    values = [head[k] for k in HEADER[1]]
    for n in names:
        v = fields.get(n, b"" if _is_bytes(code, n) else 0)
        if isinstance(v, str):
            v = v.encode("latin-1", "replace")
        values.append(v)
    return struct.pack(order + HEADER[0] + fmt, *values) + bytes(extra)


def _is_bytes(code, name):
    _, _, fmt, names = TYPES[code]
    i = names.index(name)
    letters = [c for c in _expand(fmt)]
    return letters[i].endswith("s")


def _expand(fmt):
    out, num = [], ""
    for c in fmt:
        if c.isdigit():
            num += c
        elif c == "s":
            out.append(num + "s")
            num = ""
        else:
            out.extend([c] * (int(num) if num else 1))
            num = ""
    return out


def decode(data):
    """(order, header dict, payload dict, extra bytes) or None when the datagram is no packet."""
    order = order_of(data)
    if order is None or len(data) < 16:
        return None
    head = dict(zip(HEADER[1], struct.unpack_from(order + HEADER[0], data, 0)))
    code = head["orden"]
    if code not in TYPES:
        return None
    _, _, fmt, names = TYPES[code]
    if code in PARSE_AS_HEADER:
        fmt, names = "", ()
    size = struct.calcsize(order + HEADER[0] + fmt)
    if len(data) < size:
        return None
    values = struct.unpack_from(order + HEADER[0] + fmt, data, 0)[len(HEADER[1]):]
    return order, head, dict(zip(names, values)), bytes(data[size:])


def text_of(b):
    """8-bit text up to the first zero byte."""
    return b.split(b"\0", 1)[0].decode("latin-1")


def mac_text(b):
    return "-".join("%02X" % x for x in b)
