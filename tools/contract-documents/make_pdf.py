"""Sets one contract document from its text source as an A4 PDF.

    make_pdf.py <source.txt> <output.pdf>

The source is plain UTF-8 text: the first line is the title, the second the line under it
(product and version); after that, blocks separated by blank lines, where a block starting
with "§" is a heading and any other block a paragraph. ReportLab writes the PDF in its
invariant mode (fixed dates and document id), so the same source always gives the same bytes
and the digests the build takes stay the same from build to build.
"""

import sys
from xml.sax.saxutils import escape

from reportlab import rl_config

rl_config.invariant = 1

from reportlab.lib.pagesizes import A4  # noqa: E402  (after the invariant switch)
from reportlab.lib.styles import getSampleStyleSheet  # noqa: E402
from reportlab.lib.units import mm  # noqa: E402
from reportlab.platypus import Paragraph, SimpleDocTemplate, Spacer  # noqa: E402


def read_blocks(text):
    lines = text.splitlines()
    if len(lines) < 2 or not lines[0].strip() or not lines[1].strip():
        raise SystemExit("make_pdf: a source starts with a title line and a subtitle line")
    blocks, current = [], []
    for line in lines[2:]:
        if line.strip():
            current.append(line.strip())
        elif current:
            blocks.append(" ".join(current))
            current = []
    if current:
        blocks.append(" ".join(current))
    return lines[0].strip(), lines[1].strip(), blocks


def main(source, output):
    with open(source, encoding="utf-8") as handle:
        title, subtitle, blocks = read_blocks(handle.read())
    styles = getSampleStyleSheet()
    story = [Paragraph(escape(title), styles["Title"]), Paragraph(escape(subtitle), styles["Italic"]),
             Spacer(1, 6 * mm)]
    for block in blocks:
        style = styles["Heading3"] if block.startswith("§") else styles["BodyText"]
        story.append(Paragraph(escape(block), style))
    document = SimpleDocTemplate(output, pagesize=A4, title=title, author="Ordalo", subject=subtitle,
                                 creator="Ordalo build", leftMargin=22 * mm, rightMargin=22 * mm,
                                 topMargin=20 * mm, bottomMargin=20 * mm)
    document.build(story)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit("usage: make_pdf.py <source.txt> <output.pdf>")
    main(sys.argv[1], sys.argv[2])
