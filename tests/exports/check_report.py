#!/usr/bin/python3
"""Reads a Word report written by the export the way a reader would.

    check_report.py dump REPORT.docx
        prints, as JSON, the document's body in order: paragraphs (style
        name, text, bold/italic of the first run, alignment, inline picture
        sizes in EMU), tables (cell texts per row as python-docx sees the
        grid, and per written cell its grid span, vertical merge, fill,
        width, run sizes; per row whether it may not break across pages),
        the sections (page size, orientation, margins in
        EMU) and the style names the document offers.
    check_report.py pdf REPORT.docx WORKDIR
        converts the report to PDF with LibreOffice (headless, private
        profile) and prints the PDF's path and page count as JSON.  Exit
        code 3 when LibreOffice is not installed.
"""
import json
import os
import shutil
import subprocess
import sys

import docx
import docx.table
import docx.text.paragraph
from docx.enum.section import WD_ORIENT
from docx.oxml.ns import qn


def para(p):
    runs = p.runs
    pics = [[int(e.get("cx")), int(e.get("cy"))] for e in p._p.iter(qn("wp:extent"))]
    ppr = p._p.pPr
    jc = ppr.find(qn("w:jc")) if ppr is not None else None
    return {
        "kind": "p",
        "style": p.style.name if p.style is not None else "",
        "text": p.text,
        "bold": bool(runs and runs[0].bold),
        "italic": bool(runs and runs[0].italic),
        "align": jc.get(qn("w:val")) if jc is not None else "",
        "pictures": pics,
    }


def table(t):
    rows = [[c.text for c in r.cells] for r in t.rows]
    written = []
    for tr in t._tbl.tr_lst:
        row = []
        for tc in tr.tc_lst:
            pr = tc.tcPr
            span, vmerge, fill, width = 1, "", "", None
            if pr is not None:
                gs = pr.find(qn("w:gridSpan"))
                if gs is not None:
                    span = int(gs.get(qn("w:val")))
                vm = pr.find(qn("w:vMerge"))
                if vm is not None:
                    vmerge = vm.get(qn("w:val")) or "continue"
                shd = pr.findall(qn("w:shd"))
                if shd:
                    fill = ",".join(s.get(qn("w:fill")) for s in shd)
                tcw = pr.find(qn("w:tcW"))
                if tcw is not None:
                    width = int(tcw.get(qn("w:w")))
            sizes = sorted({int(sz.get(qn("w:val"))) for sz in tc.iter(qn("w:sz"))})
            colors = sorted({c.get(qn("w:val")) for c in tc.iter(qn("w:color"))})
            row.append({"text": "\n".join(p.text for p in docx.table._Cell(tc, t).paragraphs),
                        "paragraphs": len(tc.findall(qn("w:p"))),
                        "span": span, "vmerge": vmerge, "fill": fill, "width": width, "sizes": sizes,
                        "colors": colors,
                        "bold": any(True for _ in tc.iter(qn("w:b"))),
                        "italic": any(True for _ in tc.iter(qn("w:i"))),
                        "underline": any(True for _ in tc.iter(qn("w:u"))),
                        "fonts": sorted({f.get(qn("w:ascii")) for f in tc.iter(qn("w:rFonts"))}),
                        "align": sorted({j.get(qn("w:val")) for j in tc.iter(qn("w:jc"))})})
        written.append(row)
    grid = [int(g.get(qn("w:w"))) for g in t._tbl.tblGrid.iter(qn("w:gridCol"))]
    cant_split = [tr.trPr is not None and tr.trPr.find(qn("w:cantSplit")) is not None for tr in t._tbl.tr_lst]
    return {"kind": "table", "style": t.style.name if t.style is not None else "", "rows": rows,
            "cells": written, "grid": grid, "cant_split": cant_split}


def dump(path):
    d = docx.Document(path)
    body = []
    for child in d.element.body.iterchildren():
        if child.tag == qn("w:p"):
            body.append(para(docx.text.paragraph.Paragraph(child, d)))
        elif child.tag == qn("w:tbl"):
            body.append(table(docx.table.Table(child, d)))
    sections = []
    for s in d.sections:
        sections.append({
            "width": s.page_width, "height": s.page_height,
            "landscape": s.orientation == WD_ORIENT.LANDSCAPE,
            "left": s.left_margin, "right": s.right_margin, "top": s.top_margin, "bottom": s.bottom_margin,
        })
    normal = d.styles["Normal"]
    print(json.dumps({
        "body": body,
        "sections": sections,
        "styles": sorted(s.name for s in d.styles),
        "normal_font": normal.font.name,
        "normal_size": normal.font.size.pt if normal.font.size else None,
        "pictures": [[s.width, s.height] for s in d.inline_shapes],
    }))


def pdf(path, workdir):
    office = shutil.which("soffice") or shutil.which("libreoffice")
    if not office:
        sys.exit(3)
    profile = "file://" + os.path.join(os.path.abspath(workdir), "profile")
    subprocess.run([office, "-env:UserInstallation=" + profile, "--headless", "--convert-to", "pdf",
                    "--outdir", workdir, path], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=240)
    out = os.path.join(workdir, os.path.splitext(os.path.basename(path))[0] + ".pdf")
    pages = 0
    info = subprocess.run(["pdfinfo", out], capture_output=True, text=True)
    for line in info.stdout.splitlines():
        if line.startswith("Pages:"):
            pages = int(line.split()[1])
    print(json.dumps({"pdf": out, "pages": pages}))


if __name__ == "__main__":
    if sys.argv[1] == "dump":
        dump(sys.argv[2])
    elif sys.argv[1] == "pdf":
        pdf(sys.argv[2], sys.argv[3])
    else:
        sys.exit(2)
