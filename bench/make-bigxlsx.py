#!/usr/bin/python3
# make-bigxlsx.py ROWS OUT.xlsx [SEED]: a synthetic price list of ROWS products as an Excel 2007+
# workbook, laid out as the program expects (header in A1:G1, margin in I1, vendor in A2,
# products from row 3, grouped by category), its texts in the shared string table as Excel
# writes them. For the benchmarks of lists past the 65,536 rows an .xls holds.
import random
import sys
import zipfile
from xml.sax.saxutils import escape

TOPS = [
    ("Hinges", "HNG", ["concealed hinge", "butt hinge", "piano hinge", "pivot hinge", "flap hinge"],
     ["110 degree opening", "clip-on mounting", "for 16-26mm doors", "3-way adjustment", "full overlay"], (0.5, 85)),
    ("Handles", "HDL", ["pull handle", "D handle", "bar handle", "knob", "edge pull"],
     ["96mm centres", "128mm centres", "M4 fixing screws included", "solid brass", "square profile"], (1.5, 240)),
    ("Locks", "LCK", ["cam lock", "padlock", "deadbolt", "mortice lock", "keyless lock"],
     ["keyed alike", "keyed to differ", "2 keys supplied", "30mm body", "weather resistant"], (4, 380)),
    ("Fasteners", "FST", ["wood screw", "machine screw", "hex bolt", "hex nut", "wall plug"],
     ["M4", "M6", "countersunk head", "Phillips drive", "box of 100"], (0.5, 45)),
    ("Drawer Slides", "SLD", ["ball bearing drawer slide", "undermount drawer runner", "roller drawer runner"],
     ["300mm", "450mm", "full extension", "45kg rating", "sold in pairs"], (6, 320)),
    ("Brackets", "BRK", ["shelf bracket", "angle bracket", "corner brace", "joist hanger"],
     ["100 x 75mm", "150 x 125mm", "with screw holes", "galvanised", "powder coated"], (0.5, 60)),
    ("Castors", "CST", ["swivel castor", "fixed castor", "braked castor", "heavy duty castor"],
     ["50mm wheel", "75mm wheel", "rubber tread", "plate fixing", "80kg load"], (2, 180)),
    ("Tools", "TLS", ["drill bit", "drilling jig", "driver bit", "tape measure", "F clamp"],
     ["HSS", "TCT", "set of 5", "magnetic", "300mm reach"], (2, 1200)),
]
LEVELS = [["Soft Close", "Heavy Duty", "Standard", "Commercial", "Adjustable"],
          ["Satin Chrome", "Matt Black", "Antique Brass", "Stainless Steel", "White"],
          ["25mm", "35mm", "64mm", "96mm", "128mm"]]
NOTES = ["Supplied with fixing screws.", "Sold individually.", "Check dimensions before ordering.",
         "Indent item: allow 2-3 weeks for delivery from the manufacturer."]


def main():
    rows, out = int(sys.argv[1]), sys.argv[2]
    rnd = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 5)
    # Up to 1,000 category paths of depth 1 to 4.
    cats, seen = [], set()
    for _ in range(50000):
        if len(cats) >= min(1000, max(8, rows // 5)):
            break
        top = rnd.choice(TOPS)
        kind = rnd.randrange(len(top[2]))
        depth = 1 + rnd.randrange(4)
        seg = [top[0], top[2][kind].title()] + [rnd.choice(LEVELS[i]) for i in range(2)]
        path = "\\".join(seg[:depth])
        if path in seen:
            continue
        seen.add(path)
        cats.append((path, seg[:depth], top, kind))
    cats.sort()
    strings, index = [], {}

    def sst(s):
        i = index.get(s)
        if i is None:
            i = index[s] = len(strings)
            strings.append(s)
        return i

    counter = {}
    header = ["ProductOrderCode", "ProductShortCode", "ProductDescription", "ProductCost", "ProductMargin",
              "ProductSell", "ProductCategory"]
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as f:
            w = f.write
            w(b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
              b'<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
              b'<dimension ref="A1:I%d"/><sheetData>' % (rows + 2))
            w(('<row r="1">' + "".join('<c r="%s1" t="s"><v>%d</v></c>' % (chr(65 + i), sst(h))
                                       for i, h in enumerate(header))
               + '<c r="I1"><v>25</v></c></row><row r="2"><c r="A2" t="s"><v>%d</v></c></row>'
               % sst("Acme Hardware")).encode())
            buf = []
            for n in range(rows):
                path, seg, top, kind = cats[n * len(cats) // rows]
                counter[top[1]] = counter.get(top[1], 10000 + rnd.randrange(9000)) + 1 + rnd.randrange(3)
                num = counter[top[1]]
                code = "%s-%d" % (top[1], num)
                short = "".join(s[0] for s in seg[:3]).upper() + "%03d" % (num % 1000)
                parts = [top[2][kind][0].upper() + top[2][kind][1:]] + [s.lower() for s in seg[2:]]
                extras = list(top[3])
                for _ in range(1 + rnd.randrange(3)):
                    parts.append(extras.pop(rnd.randrange(len(extras))))
                desc = ", ".join(parts)
                if rnd.random() < 0.35:
                    desc += ". " + rnd.choice(NOTES)
                lo, hi = top[4]
                cost = max(50, int(rnd.uniform(lo, hi) * 100)) / 100
                sell = round(cost * 1.25 + 1e-9, 2)
                r = n + 3
                buf.append('<row r="%d"><c r="A%d" t="s"><v>%d</v></c><c r="B%d" t="s"><v>%d</v></c>'
                           '<c r="C%d" t="s"><v>%d</v></c><c r="D%d"><v>%s</v></c><c r="E%d"><v>%s</v></c>'
                           '<c r="F%d"><v>%s</v></c><c r="G%d" t="s"><v>%d</v></c></row>'
                           % (r, r, sst(code), r, sst(short), r, sst(desc), r, repr(cost), r,
                              repr(round(sell - cost, 2)), r, repr(sell), r, sst(path)))
                if len(buf) >= 10000:
                    w("".join(buf).encode())
                    buf = []
            w("".join(buf).encode())
            w(b"</sheetData></worksheet>")
        with z.open("xl/sharedStrings.xml", "w", force_zip64=True) as f:
            f.write(b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                    b'<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" uniqueCount="%d">'
                    % len(strings))
            for k in range(0, len(strings), 10000):
                f.write("".join("<si><t>%s</t></si>" % escape(s) for s in strings[k:k + 10000]).encode())
            f.write(b"</sst>")
        ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
                   '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
                   '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
                   '</Types>')
        z.writestr("_rels/.rels", '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/></Relationships>' % ns)
        z.writestr("xl/workbook.xml", '<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
                   'xmlns:r="%s"><sheets><sheet name="Prices" sheetId="1" r:id="rId1"/></sheets></workbook>' % ns)
        z.writestr("xl/_rels/workbook.xml.rels", '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="%s/worksheet" Target="worksheets/sheet1.xml"/>'
                   '<Relationship Id="rId2" Type="%s/sharedStrings" Target="sharedStrings.xml"/></Relationships>' % (ns, ns))


main()
