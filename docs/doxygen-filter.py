#!/usr/bin/env python3
"""Shows Doxygen the contract comments of our headers, which are written in
plain // comments (the house style) rather than in Doxygen's own markup:

- the comment that opens a file describes the file;
- a comment standing directly above a declaration documents it;
- a comment at the end of a declaration's line documents that declaration;
- a comment followed by a blank line is a remark about a group, left alone.
"""
import re
import sys

# Code (no text literal, which could hold "//") and then a comment.
TRAILING = re.compile(r'^(\s*[^/\s"][^"]*?\S\s+)// (.*)$')


def filtered(lines):
    out = []
    i = 0
    # The opening comment block, up to the first line that is not a comment.
    # (\\file ends the first line, so that line numbers stay as they are.)
    while i < len(lines) and lines[i].startswith("//"):
        out.append("/" + lines[i] + (" \\file" if i == 0 else ""))
        i += 1
    while i < len(lines):
        line = lines[i]
        if line.lstrip().startswith("//"):
            block_end = i
            while block_end < len(lines) and lines[block_end].lstrip().startswith("//"):
                block_end += 1
            documents = block_end < len(lines) and lines[block_end].strip() not in ("", "}", "};", "#endif")
            for j in range(i, block_end):
                out.append(lines[j].replace("//", "///", 1) if documents else lines[j])
            i = block_end
            continue
        match = TRAILING.match(line)
        out.append(f"{match.group(1)}///< {match.group(2)}" if match else line)
        i += 1
    return out


def main():
    with open(sys.argv[1], encoding="utf-8") as source:
        lines = source.read().split("\n")
    sys.stdout.write("\n".join(filtered(lines)))


main()
