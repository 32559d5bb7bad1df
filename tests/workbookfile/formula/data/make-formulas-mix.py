#!/usr/bin/env python3
"""Writes formulas-mix.gnumeric (Gnumeric's XML) and converts it with ssconvert to
formulas-mix.xls: a price sheet whose margin I1 feeds formulas of every kind the margin
write recalculates, on the same sheet and on others, plus formulas it must leave alone.

    python3 make-formulas-mix.py && mv formulas-mix.xls ../../data/ && rm formulas-mix.gnumeric
"""
import subprocess
from xml.sax.saxutils import escape

prices = {}   # (row, col) 0-based -> (value type or None for formula, text)
def put(ref, text, vtype=None):
    col = ord(ref[0]) - 65
    row = int(ref[1:]) - 1
    prices[(row, col)] = (vtype, text)

for i, h in enumerate(["ProductOrderCode", "ProductShortCode", "ProductDescription", "ProductCost",
                       "ProductMargin", "ProductSell", "ProductCategory"]):
    put(chr(65 + i) + "1", h, 60)
put("I1", "25", 40)
put("A2", "Formula Test Supplies", 60)
costs = [12.5, 3.35, 199.99, 0.5, 1884, 47.1, 2.675, 10, 0.35, 77.77]
for k, c in enumerate(costs):
    r = k + 3
    put("A%d" % r, "FRM-%05d" % (10000 + k), 60)
    put("B%d" % r, "FR%03d" % k, 60)
    put("C%d" % r, "Formula product %d" % k, 60)
    put("D%d" % r, repr(c), 40)
    put("E%d" % r, "=F%d-D%d" % (r, r))
    put("F%d" % r, "=D%d*(1+$I$1/100)" % r)
    put("G%d" % r, "Tests\\Formulas", 60)

# Column K: one formula a row; column J says what it checks.
tests = [
    ("round", "=ROUND(D3*(1+$I$1/100),2)"),
    ("round half", "=ROUND(D9+0*$I$1,2)"),
    ("roundup", "=ROUNDUP(F4,1)"),
    ("rounddown", "=ROUNDDOWN(F5,1)"),
    ("round tens", "=ROUND(F7,-1)"),
    ("ceiling", "=CEILING(F3,0.05)"),
    ("floor", "=FLOOR(F3,0.05)"),
    ("mround", "=MROUND(F4,0.05)"),
    ("ceiling signs", "=CEILING(-$I$1,2)"),
    ("floor signs", "=FLOOR($I$1,-2)"),
    ("int", "=INT(-$I$1/7)"),
    ("abs", "=ABS(10-$I$1)"),
    ("min", "=MIN(F3:F12)"),
    ("max", "=MAX(F3:F12,$I$1)"),
    ("average", "=AVERAGE(F3:F12)"),
    ("sum", "=SUM(F3:F12)"),
    ("if text", "=IF($I$1>20,\"high\",\"low\")"),
    ("if no else", "=IF($I$1>100,1)"),
    ("and", "=AND($I$1>0,$I$1<50)"),
    ("or", "=OR($I$1>100,FALSE)"),
    ("not", "=NOT($I$1=25)"),
    ("iferror", "=IFERROR(1/($I$1-25),\"none\")"),
    ("div0", "=1/($I$1-30)"),
    ("concat", "=\"Margin \"&$I$1&\"%\""),
    ("concat rounded", "=ROUND($I$1/3,2)&\"\""),
    ("percent", "=$I$1%"),
    ("neg power", "=-$I$1^2"),
    ("power", "=2^($I$1/10)"),
    ("text compare", "=A1=\"productordercode\""),
    ("text vs number", "=\"abc\"<$I$1"),
    ("text to number", "=\"5\"+$I$1"),
    ("text no number", "=\"x\"+$I$1"),
    ("error in sum", "=SUM(L3,$I$1)"),
    ("if error branch", "=IF($I$1>0,1/0,0)"),
    ("boolean", "=$I$1>10"),
    ("empty cell", "=Z99+$I$1"),
    ("mixed ref", "=D3*I$1"),
    ("named range", "=D4*(1+Margin/100)"),
    ("implicit intersection", "=D3:D50*$I$1"),
    ("other sheet", "=Calc!A2"),
    ("unary plus", "=+$I$1-+3"),
    ("empty text", "=IF($I$1>0,\"\",\"x\")"),
    ("chain", "=K5+K6"),
    ("unsupported", "=SQRT($I$1)"),
    ("reads unsupported", "=K46+1"),
    ("independent", "=SUM(D3:D12)"),
    ("independent text", "=A2&\"!\""),
    ("long text", "=REPT(\"ab\",3)&$I$1"),
]
for k, (what, f) in enumerate(tests):
    r = k + 3
    put("J%d" % r, what, 60)
    put("K%d" % r, f)
put("L3", "#N/A", 50)

calc = {(0, 0): (None, "=Prices!I1*2"), (1, 0): (None, "=A1+Prices!F3"),
        (2, 0): (None, "=SUM(Prices!F3:F12)/Prices!$I$1"), (3, 0): (None, "=Prices!D3*3")}

def cells(d):
    out = []
    for (r, c), (t, text) in sorted(d.items()):
        if t is None:
            out.append('        <gnm:Cell Row="%d" Col="%d">%s</gnm:Cell>' % (r, c, escape(text)))
        else:
            out.append('        <gnm:Cell Row="%d" Col="%d" ValueType="%d">%s</gnm:Cell>' % (r, c, t, escape(text)))
    return "\n".join(out)

arrays = ('        <gnm:Cell Row="2" Col="12" Rows="3" Cols="1">=D3:D5*$I$1</gnm:Cell>\n'
          '        <gnm:Cell Row="5" Col="12" Rows="1" Cols="1">=SUM(D3:D12*(1+$I$1/100))</gnm:Cell>\n'
          '        <gnm:Cell Row="6" Col="12" Rows="2" Cols="2">=IF(D3:E4&gt;10,D3:E4,-$I$1)</gnm:Cell>')

xml = """<?xml version="1.0" encoding="UTF-8"?>
<gnm:Workbook xmlns:gnm="http://www.gnumeric.org/v10.dtd">
  <gnm:SheetNameIndex>
    <gnm:SheetName>Prices</gnm:SheetName>
    <gnm:SheetName>Calc</gnm:SheetName>
  </gnm:SheetNameIndex>
  <gnm:Names>
    <gnm:Name>
      <gnm:name>Margin</gnm:name>
      <gnm:value>Prices!$I$1</gnm:value>
      <gnm:position>A1</gnm:position>
    </gnm:Name>
  </gnm:Names>
  <gnm:Sheets>
    <gnm:Sheet>
      <gnm:Name>Prices</gnm:Name>
      <gnm:Cells>
%s
%s
      </gnm:Cells>
    </gnm:Sheet>
    <gnm:Sheet>
      <gnm:Name>Calc</gnm:Name>
      <gnm:Cells>
%s
      </gnm:Cells>
    </gnm:Sheet>
  </gnm:Sheets>
</gnm:Workbook>
""" % (cells(prices), arrays, cells(calc))
open("formulas-mix.gnumeric", "w").write(xml)
subprocess.run(["ssconvert", "--recalc", "formulas-mix.gnumeric", "formulas-mix.xls"], check=True)
