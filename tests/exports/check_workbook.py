#!/usr/bin/python3
"""Reads a workbook written by the export the way a reader would.

    check_workbook.py dump BOOK.xlsx
        prints, as JSON, every sheet's cells: values (formulas as their text),
        merged ranges, validations, conditional formats, comments, widths and
        frozen panes, and the workbook's calculation property.
    check_workbook.py recalc BOOK.xlsx WORKDIR
        opens the workbook in LibreOffice (headless, private profile with
        recalculation on load), saves the recalculated copy and prints the
        computed value of every cell as JSON.  Exit code 3 when LibreOffice
        is not installed.
    check_workbook.py stored BOOK.xlsx WORKDIR
        the same with a fresh profile of LibreOffice's default settings (no
        recalculation on load): the values a user sees on opening, the
        results stored with the formulas.
"""
import json
import os
import shutil
import subprocess
import sys
import zipfile

import openpyxl


def plain(v):
    if v is None or isinstance(v, (int, float, str, bool)):
        return v
    return str(v)


def colour(c):
    if c is None:
        return None
    rgb = getattr(c, "rgb", None)
    return rgb if isinstance(rgb, str) else None


def dump(path):
    wb = openpyxl.load_workbook(path)
    out = {"sheets": wb.sheetnames, "calc": None, "book": {}}
    with zipfile.ZipFile(path) as z:
        text = z.read("xl/workbook.xml").decode("utf-8")
        i = text.find("<calcPr")
        out["calc"] = text[i:text.find(">", i) + 1] if i >= 0 else None
    for ws in wb.worksheets:
        cells = {}
        for row in ws.iter_rows():
            for c in row:
                if c.value is None and not c.has_style and c.comment is None:
                    continue
                d = {"v": plain(c.value), "t": c.data_type}
                f = c.font
                if f is not None:
                    d["font"] = {"b": bool(f.b), "i": bool(f.i), "u": f.u, "sz": f.sz, "name": f.name,
                                 "color": colour(f.color)}
                if c.fill is not None and c.fill.fill_type == "solid":
                    d["fill"] = colour(c.fill.fgColor)
                a = c.alignment
                d["align"] = {"h": a.horizontal, "v": a.vertical, "wrap": bool(a.wrap_text)}
                d["border"] = c.border.left.style if c.border is not None else None
                d["numfmt"] = c.number_format
                if c.comment is not None:
                    d["comment"] = {"text": c.comment.text, "author": c.comment.author}
                cells[c.coordinate] = d
        dv = []
        for v in ws.data_validations.dataValidation:
            dv.append({"type": v.type, "formula1": v.formula1, "blank": bool(v.allow_blank),
                       "error": v.error, "title": v.errorTitle, "sqref": str(v.sqref)})
        cf = []
        for rng, rules in ws.conditional_formatting._cf_rules.items():
            for r in rules:
                fill = None
                if r.dxf is not None and r.dxf.fill is not None:
                    fill = colour(r.dxf.fill.bgColor) or colour(r.dxf.fill.fgColor)
                cf.append({"range": str(rng.sqref), "type": r.type, "operator": r.operator,
                           "formula": list(r.formula), "stop": bool(r.stopIfTrue), "fill": fill})
        widths = {k: v.width for k, v in ws.column_dimensions.items() if v.width}
        heights = {str(k): v.height for k, v in ws.row_dimensions.items() if v.height}
        out["book"][ws.title] = {
            "cells": cells,
            "merged": sorted(str(m) for m in ws.merged_cells.ranges),
            "validations": dv,
            "cf": cf,
            "widths": widths,
            "heights": heights,
            "freeze": ws.freeze_panes,
            "charts": len(ws._charts),
        }
    print(json.dumps(out, ensure_ascii=False))


PROFILE = """<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse"><value>0</value></prop></item>
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="ODFRecalcMode" oor:op="fuse"><value>0</value></prop></item>
</oor:items>
"""


def recalc(path, work, recalculate=True):
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if not soffice:
        print("LibreOffice (soffice) is not installed")
        sys.exit(3)
    profile = os.path.join(work, "profile" if recalculate else "default-profile")
    os.makedirs(os.path.join(profile, "user"), exist_ok=True)
    if recalculate:
        with open(os.path.join(profile, "user", "registrymodifications.xcu"), "w", encoding="utf-8") as f:
            f.write(PROFILE)
    outdir = os.path.join(work, "out" if recalculate else "out-stored")
    os.makedirs(outdir, exist_ok=True)
    cmd = [soffice, "-env:UserInstallation=file://" + os.path.abspath(profile), "--headless", "--norestore",
           "--convert-to", "xlsx", "--outdir", outdir, path]
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    result = os.path.join(outdir, os.path.basename(path))
    if not os.path.exists(result):
        print("conversion failed:", r.stdout.decode("utf-8", "replace"))
        sys.exit(2)
    wb = openpyxl.load_workbook(result, data_only=True)
    out = {}
    for ws in wb.worksheets:
        cells = {}
        for row in ws.iter_rows():
            for c in row:
                if c.value is not None:
                    cells[c.coordinate] = plain(c.value)
        out[ws.title] = cells
    print(json.dumps(out, ensure_ascii=False))


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "dump":
        dump(sys.argv[2])
    elif len(sys.argv) >= 4 and sys.argv[1] == "recalc":
        recalc(sys.argv[2], sys.argv[3])
    elif len(sys.argv) >= 4 and sys.argv[1] == "stored":
        recalc(sys.argv[2], sys.argv[3], recalculate=False)
    else:
        print(__doc__)
        sys.exit(1)
