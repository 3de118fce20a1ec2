#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets whose tests keep their golden
vectors in C++ (fuzz/corpus/<target>/<name>). The vectors are copied from
those tests, each group naming its test. The files are committed; run this
again only to change them:  python3 fuzz/make_seeds.py

The updater seeds hold a throw-away minisign key's public half and two
signatures made with it (minisign -G -W; minisign -S [-l] -t <comment>) of
the file "hello package\\n"; fuzz/updater_minisign_fuzz.cpp checks against
the same key, so they are kept as they are here rather than made anew."""

import base64
import json
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def hx(text):
    return bytes.fromhex("".join(text.split()))


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---- tosk_message_fuzz: tosk/tests/message_test.cpp ----
TOSK_GOLDEN = {
    "hello": "544F534B 01 0002 7472",
    "heartbeat": "544F534B 02",
    "pair": "544F534B 03 00000001 01020304",
    "swipe": "544F534B 04 000001F4 000003E8 000001F4 00000208 00000064",
    "key_press": "544F534B 05 00000042",
    "text": "544F534B 06 0002 C49F",
    "disconnect": "544F534B 07",
    "touch_down": "544F534B 08 00000001 0000000A 00000014",
    "touch_move": "544F534B 09 00000002 00010000 00000003",
    "touch_up": "544F534B 0A FFFFFFFF 00000000 00000001",
    "hid_keyboard": "544F534B 0B 02 02 0405",
    "keyframe_request": "544F534B 0C",
    "nack": "544F534B 0D 0A0B0C0D 0002 0001 0203",
    "config": "544F534B 10 00000438 00000780",
    "video_fragment": "544F534B 11 00000007 0001 0003 AABB",
    "empty18": "544F534B 12",
    "file_open": "544F534B 20 00000009 0102030405060708 0002 2F61",
    "file_data": "544F534B 21 00000009 0000000000001000 010203",
    "file_ack": "544F534B 22 00000009 FFFFFFFFFFFFFFFF",
    "file_result": "544F534B 23 00000009 01 0002 6E6F",
    "serial_open": "544F534B 30 0000E100 000A 2F6465762F7474795332",
    "serial_data": "544F534B 31 2451",
    "serial_close": "544F534B 32",
    "serial_open_result": "544F534B 33 00 0002 6F6B",
    # refused and shortest forms
    "text_four_byte": "544F534B 06 0004 F09F9880",
    "text_surrogate": "544F534B 06 0003 EDA080",
    "hid_count_7": "544F534B 0B 00 07 01020304050607",
    "nack_2_of_3": "544F534B 0D 00000001 0002 0001 0002 0003",
    "hello_trailing": "544F534B 01 0002 7472 FFFF",
}
for name, wire in TOSK_GOLDEN.items():
    write("tosk_message_fuzz", name, hx(wire))


# ---- tosk_reassemble_fuzz: the cases of tosk/tests/reassemble_test.cpp in
# the target's records: id, index, count (below 8, or 0x80 and 16 bits),
# data length in 64-byte units, then 0 skip_gap / 1 list missing / 2 nothing.
def record(msg_id, index, count, units=0, op=2, fill=None):
    if count < 8:
        head = bytes([msg_id, index, count, 0, 0, units, op])
    else:
        head = bytes([msg_id, index, 0x80, count >> 8, count & 0xFF, units, op])
    return head + bytes([fill if fill is not None else (msg_id * 8 + index) & 0xFF]) * (64 * units)


def records(*steps):
    return b"".join(record(*s) for s in steps)


write("tosk_reassemble_fuzz", "single_in_order", records((10, 0, 1, 1), (11, 0, 1, 1)))
write("tosk_reassemble_fuzz", "duplicate_joins_in_order",
      records((3, 2, 3, 1), (3, 0, 3, 1), (3, 0, 3, 1, 2, 0xEE), (3, 1, 3, 1, 1)))
write("tosk_reassemble_fuzz", "count_change_restarts",
      records((7, 0, 3, 1), (7, 1, 3, 1), (7, 3, 4, 1), (7, 0, 4, 1), (7, 1, 4, 1), (7, 2, 4, 1)))
write("tosk_reassemble_fuzz", "jump_after_backlog",
      records((4, 0, 1), *[(i, 0, 1) for i in range(6, 37)]))
write("tosk_reassemble_fuzz", "skip_gap",
      records((5, 0, 1, 1), (8, 0, 1, 1), (9, 0, 1, 1), (7, 0, 2, 1, 1), (7, 0, 2, 0, 0)))
write("tosk_reassemble_fuzz", "missing_holes",
      records((40, 0, 1), (42, 0, 1), (43, 0, 4, 1), (43, 2, 4, 1), (45, 0, 2, 1, 1)))
write("tosk_reassemble_fuzz", "large_count",
      records((0, 0, 1), (1, 0, 130, 1), (1, 3, 130, 1), (2, 0, 1, 0, 1)))
write("tosk_reassemble_fuzz", "over_the_cap",
      records(*[(i, 0, 7, 40) for i in range(1, 6)], (1, 1, 7, 1, 1)))


# ---- tosk_tosf_fuzz: tosk/tests/files_codec_test.cpp; the first byte picks
# 0 request, 1 request after the magic, 2 reply, 3 lossy UTF-8 and datagram,
# 4 datagram after the TOSK magic.
push = b"TOSF\x01\x00\x0c" + "/data/ş.txt".encode() + bytes(range(1, 9))
write("tosk_tosf_fuzz", "request_push", b"\x00" + push)
write("tosk_tosf_fuzz", "request_pull", b"\x00TOSF\x02\x00\x01a")
write("tosk_tosf_fuzz", "request_push_after_magic", b"\x01" + push[4:])
write("tosk_tosf_fuzz", "request_bad_path", b"\x01\x02\x00\x02\xc0\x80")
write("tosk_tosf_fuzz", "reply", b"\x02\x07\x00\x03yok" + bytes(7) + b"\x09")
write("tosk_tosf_fuzz", "lossy", b"\x03a\xffb\xe2\x82z\xed\xa0\x80\xf0\x9f\x98")
write("tosk_tosf_fuzz", "file_ack", b"\x04" + hx("22 00000001 0000000000000005"))
write("tosk_tosf_fuzz", "file_result", b"\x04" + hx("23 00000001 07 0009") + "disk dolu".encode())
write("tosk_tosf_fuzz", "file_ack_other", b"\x04" + hx("22 00001093 0000000000000005"))


# ---- remote_stream_fuzz: remote/tests/wire_test.cpp and session_test.cpp:
# the handshake (a byte, the 64-byte name, codec, width, height), then
# packets: 8 bytes of flags and time stamp, 4 of size, the payload (Annex-B).
def handshake(name, codec, width, height):
    return b"\x00" + name.ljust(64, b"\x00") + codec + struct.pack(">II", width, height)


def packet(config, key, pts, payload, size=None):
    word = (config << 63) | (key << 62) | pts
    return struct.pack(">QI", word, len(payload) if size is None else size) + payload


sps_pps = hx("00000001 6742C01E DA0280BF E5C04400 00000001 68CE3C80")
idr = hx("00000001 65888400 33FF")
p_frame = hx("00000001 419A0210")
write("remote_stream_fuzz", "h264_stream",
      handshake(b"Panel1", b"h264", 1080, 1920) + packet(1, 0, 0, sps_pps) + packet(0, 1, 5, idr)
      + packet(0, 0, 33366, p_frame) + packet(0, 0, 66733, b""))
write("remote_stream_fuzz", "h265_bad_name",
      handshake(b"x\xffy", b"h265", 720, 1280) + packet(1, 1, (1 << 62) - 1, hx("00000140 01")))
write("remote_stream_fuzz", "av1_oversize",
      handshake(b"a\x00b", b"av1\x00", 16384, 16384) + packet(0, 0, 7, b"", 0x01000001))
write("remote_stream_fuzz", "unknown_codec_at_cap",
      handshake(b"n" * 64, hx("DEADBEEF"), 16385, 1) + packet(0, 0, 0, b"", 0x01000000))


# ---- remote_updater_fuzz: remote/tests/wire_test.cpp ----
for name, reply in {
    "ok": "00 0002 6F6B", "ok_empty": "00 0000", "status_7": "07 0000",
    "error_text": "01 0003 626164", "bad_utf8": "00 0003 61C362", "cut": "00 0005 6F6B",
}.items():
    write("remote_updater_fuzz", name, hx(reply))


# ---- remote_control_fuzz: remote/tests/session_test.cpp and control_test.cpp;
# the first byte picks 0 inject_touch, 1 inject_scroll, 2 inject_keycode,
# 3 inject_hid_keyboard, 4 connect_device, 5 update_service (+ 0x80: the
# arguments as MessagePack).
def args(pick, value):
    return bytes([pick]) + json.dumps(value, separators=(",", ":")).encode()


write("remote_control_fuzz", "touch", args(0, {"action": 0, "x": 100, "y": 200, "screenW": 1080, "screenH": 1920}))
write("remote_control_fuzz", "touch_action_7", args(0, {"action": 7, "x": -5, "y": 200, "screenW": 1080, "screenH": 1920}))
write("remote_control_fuzz", "touch_missing_y", args(0, {"action": 1, "x": 1, "screenW": 3, "screenH": 4}))
write("remote_control_fuzz", "touch_float_x", args(0, {"action": 1, "x": 1.5, "y": 2, "screenW": 3, "screenH": 4}))
write("remote_control_fuzz", "scroll", b"\x01" + b'{"x":10,"y":20,"screenW":800,"screenH":480,"hscroll":1e39,"vscroll":-1}')
write("remote_control_fuzz", "scroll_half", args(1, {"x": 0, "y": 0, "screenW": 0, "screenH": 0, "hscroll": 0.5, "vscroll": 0.001}))
write("remote_control_fuzz", "keycode", args(2, {"action": 5, "keycode": 66, "metastate": 1}))
write("remote_control_fuzz", "keycode_action_300", args(2, {"action": 300, "keycode": 66, "metastate": 0}))
write("remote_control_fuzz", "hid", args(3, {"modifier": 2, "keycodes": [4, 5, 6, 7, 8, 9, 10, 11]}))
write("remote_control_fuzz", "hid_bad_key", args(3, {"modifier": 2, "keycodes": [4, 256]}))
# MessagePack: {"modifier": 129, "keycodes": bin8 [1 2 3]}
write("remote_control_fuzz", "hid_packed",
      b"\x83\x82\xa8modifier\xcc\x81\xa8keycodes\xc4\x03\x01\x02\x03")
write("remote_control_fuzz", "connect", args(4, {"serial": "192.168.1.20:5555", "maxSize": 1920, "maxFps": 60}))
write("remote_control_fuzz", "connect_plus_port", args(4, {"serial": "host:+8080:7", "videoBitRate": 8000000}))
write("remote_control_fuzz", "connect_bad_port", args(4, {"serial": "host:99999999999999999999"}))
write("remote_control_fuzz", "update_service", args(5, {"serviceId": 3, "jarData": [80, 75, 3, 4], "host": "127.0.0.1", "port": 27185}))
# MessagePack: {"serviceId": 1, "jarData": bin8 "PK"}
write("remote_control_fuzz", "update_service_packed", b"\x85\x82\xa9serviceId\x01\xa7jarData\xc4\x02PK")


# ---- vnc_handshake_fuzz: src/vnc/tests/rfb_test.cpp; version, security
# types (count, types), ServerInit header, name.
def server_init(w, h, name, pf=hx("20 18 00 01 00FF 00FF 00FF 00 08 10 000000")):
    return struct.pack(">HH", w, h) + pf + struct.pack(">I", len(name)) + name


write("vnc_handshake_fuzz", "v38_none", b"RFB 003.008\n" + b"\x02\x01\x02" + server_init(1024, 640, b"desk"))
write("vnc_handshake_fuzz", "v37_vnc_auth", b"RFB 003.007\n" + b"\x03\x10\x02\x13" + server_init(16384, 16384, b""))
write("vnc_handshake_fuzz", "v33", b"RFB 003.005\n" + b"\x01\x02" + server_init(1, 1, "Masaüstü".encode()))
write("vnc_handshake_fuzz", "v889_none_offered", b"RFB 003.889\n" + b"\x02\x10\x12")
write("vnc_handshake_fuzz", "too_low", b"RFB 003.002\n")
write("vnc_handshake_fuzz", "http", b"HTTP/1.1 200")
write("vnc_handshake_fuzz", "size_out_of_range", b"RFB 004.001\n" + b"\x01\x01" + server_init(16385, 10, b""))
write("vnc_handshake_fuzz", "name_too_long",
      b"RFB 003.008\n" + b"\x01\x01" + struct.pack(">HH", 10, 10) + bytes(16) + struct.pack(">I", 4097))


# ---- wlan_lists_fuzz: wlan/tests/wlan_test.cpp's names, in the target's
# layout: description length - 8 and its UTF-16 units, profile length and
# units, then networks: claimed-length byte (0x80: a length of its own),
# SSID length, SSID bytes, quality.
def units(text):
    return text.encode("utf-16-le")


def network(ssid, quality, claimed=0):
    return bytes([claimed, len(ssid)]) + ssid + bytes([quality])


desc = "Intel(R) Wi-Fi 6 AX201"
write("wlan_lists_fuzz", "two_networks",
      bytes([len(desc) - 8]) + units(desc) + bytes([2]) + units("Ev")
      + network(b"Quelt_A1", 80) + network("Quelt_Ç".encode(), 100))
write("wlan_lists_fuzz", "claimed_lengths",
      bytes([0]) + units("Wireless") + bytes([0])
      + network(b"a" * 32, 101, 0x80 | 40) + network(b"b" * 31, 255, 0xC0) + network(b"\xff\r\n", 0, 0x80 | 2))


# ---- updater_feed_fuzz and updater_minisign_fuzz: shell/updater/tests/feed_test.cpp
# and verify_test.cpp, with the key and signatures below.
KEY = ("untrusted comment: minisign public key 6AF39E9E1825F27C\n"
       "RWR88iUYnp7zasZCEn6Q7oze4YzzRLNJaWdEMrJRvIKYm/WSdS/84ZFx\n")
SIG_ED = ("untrusted comment: signature from minisign secret key\n"
          "RUR88iUYnp7zajoRKqLJWvkHDhabz6uyNzju3k2Ls5JUSfrNE8UTQsiKsE+2CHUqbst01dRDNtssMAh2HKSEDlkXSFvnUOIe1w8=\n"
          "trusted comment: qvl-update version=3.0.1 platform=linux-x86_64\n"
          "CEVEuipS6mt53eksn/sbGxE0jfhbmshv4CQ8T9MzPBcT5DjpihVpTg+ikrxT9Co3NMhuhTySbuUtQLEMlBOhAA==\n")
SIG_Ed = ("untrusted comment: signature from minisign secret key\n"
          "RWR88iUYnp7zagvdpeC7BOEhqimo7K6TD5HhOVV3Ghswj+xj9nK9C2rM9TxVNbNsj18I8eZIA+4h1qx0nvOieWWL9VShOTgHFQs=\n"
          "trusted comment: qvl-update version=3.0.1 platform=linux-x86_64\n"
          "5FuLbKQpIwONs9cl0F5Z1unkI0W/dyHO4QR6oXNH4prl0u4bXXS3cyhaA8iAcHEZzydSZRiCG5RevOFjpVgQBA==\n")


def b64(text):
    return base64.b64encode(text.encode()).decode()


good = {"version": "v3.0.1", "notes": "line one\nline two", "date": "2026-12-01T00:00:00Z",
        "packages": {"linux-x86_64": {"url": "https://localhost:47443/a", "size": 70000, "signature": b64(SIG_ED)},
                     "windows-x86_64": {"url": "https://localhost:47443/b.exe", "size": 1, "signature": b64(SIG_Ed)}}}
write("updater_feed_fuzz", "whole", json.dumps(good))
write("updater_feed_fuzz", "minimal", json.dumps({"version": "3.0.0-rc.1+build.7", "date": None, "packages": {}}))
bad = json.loads(json.dumps(good))
bad["packages"]["linux-x86_64"]["url"] = "http://localhost/a"
write("updater_feed_fuzz", "http_url", json.dumps(bad))
bad = json.loads(json.dumps(good))
bad["packages"]["linux-x86_64"]["size"] = 536870913
write("updater_feed_fuzz", "huge_size", json.dumps(bad))
bad = json.loads(json.dumps(good))
bad["packages"]["windows-x86_64"]["signature"] = b64("hello")
write("updater_feed_fuzz", "signature_not_minisign", json.dumps(bad))
write("updater_feed_fuzz", "trailing_text", '{"version":"3.0.1","packages":{}} x')

# The first byte picks 0 key, 1 key in base64, 2 signature (+ 0x10: checked
# with the key above over "hello package\n"), 3 version, 4 base64.
write("updater_minisign_fuzz", "key", b"\x00" + KEY.encode())
write("updater_minisign_fuzz", "key_crlf", b"\x00" + KEY.replace("\n", "\r\n").encode())
write("updater_minisign_fuzz", "key_base64", b"\x01" + b64(KEY).encode())
write("updater_minisign_fuzz", "signature_prehashed", b"\x12" + SIG_ED.encode())
write("updater_minisign_fuzz", "signature_whole_file", b"\x12" + SIG_Ed.encode())
write("updater_minisign_fuzz", "signature_other_comment",
      b"\x12" + SIG_ED.replace("version=3.0.1", "version=3.0.2").encode())
write("updater_minisign_fuzz", "signature_zero_key", b"\x02" + SIG_Ed.encode())
for i, v in enumerate(["3.0.1", "v3.0.1-rc.1+build.7", "1.0.0-alpha.beta", "3.0.0-0a.x-y", "18446744073709551615.0.18446744073709551615"]):
    write("updater_minisign_fuzz", f"version{i}", b"\x03" + v.encode())
write("updater_minisign_fuzz", "base64_padding", b"\x04QQ==")
write("updater_minisign_fuzz", "base64_bits_under_padding", b"\x04QR==")


# ---- shell_invoke_body_fuzz: shell/tests/bridge_test.cpp (Bytes.*); the
# first byte picks 0 a body of the input, 3 (+ 4 n) a body just above the
# limit whose first bytes are the input.
def invoke(args, blobs, data, cmd="write_bytes", id=7):
    header = json.dumps({"kind": "invoke", "id": id, "cmd": cmd, "args": args, "blobs": blobs},
                        separators=(",", ":")).encode()
    return struct.pack("<I", len(header)) + header + data


def ref(k):
    return {"__bytes": k}


for name, (mode, body) in {
    "one_array": (0, invoke({"path": "/tmp/a", "bytes": ref(0)}, [[0, 4]], b"abcd")),
    "two_arrays": (0, invoke({"a": ref(0), "b": ref(1)}, [[0, 4], [4, 4]], b"abcdWXYZ")),
    "empty_array": (0, invoke({"a": ref(0)}, [[0, 0]], b"")),
    "array_to_the_last_byte": (0, invoke({"a": ref(0)}, [[1, 7]], b"01234567")),
    "array_past_the_end": (0, invoke({"a": ref(0)}, [[1, 8]], b"01234567")),
    "named_twice": (0, invoke({"a": ref(0), "b": ref(0)}, [[0, 8]], b"01234567")),
    "spans_over_each_other": (0, invoke({"a": ref(0), "b": ref(1)}, [[0, 4], [2, 4]], b"01234567")),
    "spans_nobody_names": (0, invoke({"a": ref(2)}, [[0, 8], [0, 8], [0, 8]], b"01234567")),
    "missing_array": (0, invoke({"a": ref(3)}, [[0, 1]], b"x")),
    "header_cut_short": (0, struct.pack("<I", 100) + b'{"kind":"invoke"'),
    "no_blobs": (0, invoke({"value": 5}, [], b"")),
    "above_the_limit": (3, invoke({"a": ref(0)}, [[0, 1]], b"x")),
    "above_the_limit_large_header": (7, struct.pack("<I", 1 << 20) + b'{"kind":"invoke","id":1}'),
}.items():
    write("shell_invoke_body_fuzz", name, bytes([mode]) + body)


# ---- shell_payload_body_fuzz: shell/tests/bridge_test.cpp (Bytes.*): the
# body layout of payload_body().
def payload_body(parts):
    data, index = b"", []
    for text, blobs in parts:
        entry = {"text": [len(data), len(text)], "blobs": []}
        data += text
        for b in blobs:
            data += bytes((8 - len(data) % 8) % 8)
            entry["blobs"].append([len(data), len(b)])
            data += b
        index.append(entry)
    tail = json.dumps({"parts": index}, separators=(",", ":")).encode()
    return data + tail + struct.pack("<I", len(tail)) + b"QVL1"


write("shell_payload_body_fuzz", "one_text", payload_body([(b'{"a":1}', [])]))
write("shell_payload_body_fuzz", "bytes", payload_body([(b'{"__bytes":0}', [bytes(range(256))])]))
write("shell_payload_body_fuzz", "two_parts",
      payload_body([(b"1", []), (b'[{"__bytes":0},{"__bytes":1}]', [b"\x07" * 9, b""])]))
body = payload_body([(b'{"__bytes":0}', [b"\x07" * 64])])
n = struct.unpack("<I", body[-8:-4])[0]
index = json.loads(body[-8 - n:-8])
index["parts"] *= 3
tail = json.dumps(index, separators=(",", ":")).encode()
write("shell_payload_body_fuzz", "same_part_thrice", body[:-8 - n] + tail + struct.pack("<I", len(tail)) + b"QVL1")
