#!/usr/bin/env python3
# Makes the small workbooks of tests/data/encrypted: one sheet of four rows, saved encrypted
# with the default password, one file for each method the reader opens.
#   tools/make-encrypted-fixtures.py xor|rc4|capi|capi40 OUT.xls
import hashlib
import struct
import sys
def rec(i,b): return struct.pack('<HH',i,len(b))+b
def bof(t): return rec(0x809, struct.pack('<HHHHII',0x600,t,0xDBB,0x7CC,0,6))
def cfb(stream):
    S=512
    while len(stream)<4096: stream+=b'\0'  # keep out of the mini stream
    n=(len(stream)+S-1)//S
    stream+=b'\0'*(n*S-len(stream))
    hdr=b'\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1'+b'\0'*16+struct.pack('<HHHHH',0x3E,3,0xFFFE,9,6)+b'\0'*6
    hdr+=struct.pack('<IIIIIIIII',0,1,1,0,4096,0xFFFFFFFE,0,0xFFFFFFFE,0)
    hdr+=struct.pack('<I',0)+b'\xff'*4*108
    fat=[0xFFFFFFFD,0xFFFFFFFE]+[3+k if k+1<n else 0xFFFFFFFE for k in range(n)]
    fat+= [0xFFFFFFFF]*(128-len(fat))
    def de(name,typ,child,start,size):
        e=name.encode('utf-16-le')+b'\0\0'; e+=b'\0'*(64-len(e))
        e+=struct.pack('<HBBIII',(len(name)+1)*2,typ,1,0xFFFFFFFF,0xFFFFFFFF,child)+b'\0'*36+struct.pack('<III',start,size,0)
        return e
    d=de('Root Entry',5,1,0xFFFFFFFE,0)+de('Workbook',2,0xFFFFFFFF,2,len(stream))
    d+=de('',0,0xFFFFFFFF,0,0)*2
    return hdr+struct.pack('<128I',*fat)+d+stream

def rc4(key, data):
    S = list(range(256)); j = 0
    for i in range(256):
        j = (j + S[i] + key[i % len(key)]) & 255; S[i], S[j] = S[j], S[i]
    i = j = 0; out = bytearray()
    for b in data:
        i = (i + 1) & 255; j = (j + S[i]) & 255; S[i], S[j] = S[j], S[i]
        out.append(b ^ S[(S[i] + S[j]) & 255])
    return bytes(out)

PW = 'VelvetSweatshop'
u16le = PW.encode('utf-16-le')

def ks_apply(blockkey, data, pos):  # data at stream position pos
    out = bytearray(data)
    k = 0
    while k < len(out):
        block = (pos + k) // 1024
        key = blockkey(block)
        start = block * 1024
        n = min(len(out) - k, start + 1024 - (pos + k))
        stream = rc4(key, bytes((pos + k - start) + n))[pos + k - start:]
        for t in range(n): out[k + t] ^= stream[t]
        k += n
    return bytes(out)

def rc4_filepass(salt):
    h0 = hashlib.md5(u16le).digest()[:5]
    base = hashlib.md5((h0 + salt) * 16).digest()[:5]
    bk = lambda b: hashlib.md5(base + struct.pack('<I', b)).digest()
    ver = bytes(range(16))
    vh = hashlib.md5(ver).digest()
    enc = ks_apply(bk, ver + vh, 0)
    return struct.pack('<HHH', 1, 1, 1) + salt + enc, bk

def capi_filepass(salt, bits=128):
    h0 = hashlib.sha1(salt + u16le).digest()
    def bk(b):
        k = hashlib.sha1(h0 + struct.pack('<I', b)).digest()[:bits // 8]
        return k + b'\0' * 11 if bits == 40 else k
    ver = bytes(range(16, 32)); vh = hashlib.sha1(ver).digest()
    enc = ks_apply(bk, ver + vh, 0)
    csp = 'Microsoft Enhanced Cryptographic Provider v1.0'.encode('utf-16-le') + b'\0\0'
    header = struct.pack('<IIIIIII', 4, 0, 0x6801, 0x8004, bits, 1, 0) + struct.pack('<I', 0) + csp
    body = struct.pack('<HHH', 1, 4, 2) + struct.pack('<II', 4, len(header)) + header
    body += struct.pack('<I', 16) + salt + enc[:16] + struct.pack('<I', 20) + enc[16:]
    return body, bk

def xor_array(pw):
    initial = [0xE1F0, 0x1D0F, 0xCC9C, 0x84C0, 0x110C, 0x0E10, 0xF1CE, 0x313E, 0x1872, 0xE139, 0xD40F, 0x84F9, 0x280C, 0xA96A, 0x4EC3]
    matrix = [0xAEFC, 0x4DD9, 0x9BB2, 0x2745, 0x4E8A, 0x9D14, 0x2A09, 0x7B61, 0xF6C2, 0xFDA5, 0xEB6B, 0xC6F7, 0x9DCF,
        0x2BBF, 0x4563, 0x8AC6, 0x05AD, 0x0B5A, 0x16B4, 0x2D68, 0x5AD0, 0x0375, 0x06EA, 0x0DD4, 0x1BA8, 0x3750,
        0x6EA0, 0xDD40, 0xD849, 0xA0B3, 0x5147, 0xA28E, 0x553D, 0xAA7A, 0x44D5, 0x6F45, 0xDE8A, 0xAD35, 0x4A4B,
        0x9496, 0x390D, 0x721A, 0xEB23, 0xC667, 0x9CEF, 0x29FF, 0x53FE, 0xA7FC, 0x5FD9, 0x47D3, 0x8FA6, 0x0F6D,
        0x1EDA, 0x3DB4, 0x7B68, 0xF6D0, 0xB861, 0x60E3, 0xC1C6, 0x93AD, 0x377B, 0x6EF6, 0xDDEC, 0x45A0, 0x8B40,
        0x06A1, 0x0D42, 0x1A84, 0x3508, 0x6A10, 0xAA51, 0x4483, 0x8906, 0x022D, 0x045A, 0x08B4, 0x1168, 0x76B4,
        0xED68, 0xCAF1, 0x85C3, 0x1BA7, 0x374E, 0x6E9C, 0x3730, 0x6E60, 0xDCC0, 0xA9A1, 0x4363, 0x86C6, 0x1DAD,
        0x3331, 0x6662, 0xCCC4, 0x89A9, 0x0373, 0x06E6, 0x0DCC, 0x1021, 0x2042, 0x4084, 0x8108, 0x1231, 0x2462, 0x48C4]
    pad = [0xBB, 0xFF, 0xFF, 0xBA, 0xFF, 0xFF, 0xB9, 0x80, 0x00, 0xBE, 0x0F, 0x00, 0xBF, 0x0F, 0x00]
    p = pw.encode('latin-1')[:15]; n = len(p)
    key = initial[n - 1]; el = 104
    for i in range(n - 1, -1, -1):
        c = p[i]
        for _ in range(7):
            if c & 0x40: key ^= matrix[el]
            c = (c << 1) & 0xFF; el -= 1
    ver = 0
    for i in range(n, -1, -1):
        b = n if i == 0 else p[i - 1]
        carry = 1 if ver & 0x4000 else 0
        ver = (carry | ((ver << 1) & 0x7FFF)) ^ b
    ver ^= 0xCE4B
    hi, lo = key >> 8, key & 0xFF
    xr = lambda a, b: (((a ^ b) >> 1) | ((a ^ b) << 7)) & 0xFF
    arr = [0] * 16; idx = n
    if idx % 2 == 1:
        arr[idx] = xr(pad[0], hi); idx -= 1; arr[idx] = xr(p[n - 1], lo)
    while idx > 0:
        idx -= 1; arr[idx] = xr(p[idx], hi); idx -= 1; arr[idx] = xr(p[idx], lo)
    idx = 15; q = 15 - n
    while q > 0:
        arr[idx] = xr(pad[q], hi); arr[idx - 1] = xr(pad[q - 1], lo); q -= 2; idx -= 2
    return key, ver, arr

def label_sst_free_sheet():
    body = bof(0x10)
    for r in range(4):
        body += rec(0x203, struct.pack('<HHHd', r, 0, 15, 10.5 * (r + 1)))
        name = ('Item %d' % r).encode()
        body += rec(0x204, struct.pack('<HHHHB', r, 1, 15, len(name), 0) + name)
    body += rec(0xA, b'')
    return body

def workbook(filepass):
    glob = bof(5) + rec(0x2F, filepass) + rec(0x42, struct.pack('<H', 1200))
    name = b'Prices'
    bs_at = len(glob)
    glob += rec(0x85, struct.pack('<IBBBB', 0, 0, 0, len(name), 0) + name)
    glob += rec(0xA, b'')
    glob = glob[:bs_at + 4] + struct.pack('<I', len(glob)) + glob[bs_at + 8:]
    return glob + label_sst_free_sheet(), bs_at

NOCRYPT = {0x0809, 0x002F, 0x0194, 0x0195, 0x00E1, 0x0196, 0x0138}

def encrypt(stream, fp_end, transform):
    out = bytearray(stream); p = fp_end
    while p + 4 <= len(out):
        rid, size = struct.unpack_from('<HH', out, p)
        begin = p + 4; end = begin + size; frm = begin
        if rid in NOCRYPT: frm = end
        elif rid == 0x85: frm = begin + 4
        if frm < end: out[frm:end] = transform(bytes(out[frm:end]), frm, size)
        p = end
    return bytes(out)

method = sys.argv[1]
salt = bytes(range(100, 116))
if method == 'xor':
    key, ver, arr = xor_array(PW)
    fp = struct.pack('<HHH', 0, key, ver)
    def t(data, pos, size):
        o = bytearray()
        for q, b in enumerate(data):
            v = ((b << 5) | (b >> 3)) & 0xFF  # inverse of the reader's rotate
            o.append(v ^ arr[(pos + q + size) % 16])
        return bytes(o)
elif method == 'rc4':
    fp, bk = rc4_filepass(salt); t = lambda d, pos, size: ks_apply(bk, d, pos)
else:
    fp, bk = capi_filepass(salt, 40 if method == 'capi40' else 128); t = lambda d, pos, size: ks_apply(bk, d, pos)
stream, _ = workbook(fp)
fp_end = 20 + 4 + len(fp)
open(sys.argv[2], 'wb').write(cfb(encrypt(stream, fp_end, t)))
