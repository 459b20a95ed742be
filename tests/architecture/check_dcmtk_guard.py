#!/usr/bin/python3
"""Fails when a DCMTK call that reads, writes or decodes outside data is made
outside DcmtkGuard: DCMTK throws standard exceptions on some malformed input,
and one bad file must fail its own operation, not end the process.

check_dcmtk_guard.py <source root>

A call is guarded when it lies inside the parentheses of a DcmtkGuard::run or
DcmtkGuard::runCondition call (its lambda), or inside a function listed in
GUARDED_FUNCTIONS whose every call is itself guarded. The product's sources
are every .cpp and .h below the root but tests, bench and build folders.
"""
import os
import re
import sys

CALLS = ('loadFile', 'loadFileUntilTag', 'saveFile', 'loadAllDataIntoMemory', 'writeXML',
         'chooseRepresentation', 'getUncompressedFrame')
# Functions that run only inside a guard of their caller: file, function.
GUARDED_FUNCTIONS = (('dicom/DicomFrameDecoder.cpp', 'decodeWithDcmtk'), ('dicom/DicomDirWriter.cpp', 'readWhole'))
SKIPPED = {'tests', 'bench', 'build', '.git'}

CALL = re.compile(r'(?:\.|->)\s*(' + '|'.join(CALLS) + r')\s*\(')
GUARD = re.compile(r'\bDcmtkGuard::run(?:Condition)?\s*(?:<[^>]*>)?\s*\(')


def strip(text):
    """Comments and string and character literals blanked, offsets kept."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            end = text.find('\n', i)
            end = n if end < 0 else end
            out.append(' ' * (end - i))
            i = end
        elif text.startswith('/*', i):
            end = text.find('*/', i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:end]))
            i = end
        elif c in '"\'':
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == '\\' else 1
            out.append(c + ' ' * (min(j, n) - i - 1) + (c if j < n else ''))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def closing(text, opening):
    """Offset of the parenthesis or brace that closes the one at `opening`."""
    pair = {'(': ')', '{': '}'}[text[opening]]
    depth = 0
    for i in range(opening, len(text)):
        if text[i] == text[opening]:
            depth += 1
        elif text[i] == pair:
            depth -= 1
            if depth == 0:
                return i
    return len(text)


def guarded_spans(text):
    spans = []
    for match in GUARD.finditer(text):
        opening = match.end() - 1
        spans.append((opening, closing(text, opening)))
    return spans


def inside(spans, offset):
    return any(start < offset < end for start, end in spans)


def function_body(text, name):
    """The span of the definition of `name`: its header, then its body."""
    for match in re.finditer(r'\b' + re.escape(name) + r'\s*\(', text):
        header_end = closing(text, match.end() - 1)
        rest = text[header_end + 1:]
        brace = re.match(r'\s*(?:const\s*)?\{', rest)
        if brace:
            opening = header_end + 1 + brace.end() - 1
            return match.start(), closing(text, opening)
    return None


def line_of(text, offset):
    return text.count('\n', 0, offset) + 1


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    root = os.path.abspath(sys.argv[1])
    sources = {}
    for folder, folders, files in os.walk(root):
        if folder == root:
            folders[:] = [f for f in folders if f not in SKIPPED and not f.startswith('build')]
        for name in files:
            if name.endswith(('.cpp', '.h')):
                path = os.path.join(folder, name)
                with open(path, encoding='utf-8', errors='replace') as source:
                    sources[os.path.relpath(path, root)] = strip(source.read())

    failures = []
    bodies = {}
    for relative, function in GUARDED_FUNCTIONS:
        text = sources.get(relative)
        body = function_body(text, function) if text is not None else None
        if body is None:
            failures.append('%s: the guarded function %s() is not defined there' % (relative, function))
            continue
        bodies.setdefault(relative, []).append(body)
        # Every call of it, anywhere, must itself be guarded.
        call = re.compile(r'\b' + re.escape(function) + r'\s*\(')
        for path, other in sorted(sources.items()):
            spans = guarded_spans(other)
            for match in call.finditer(other):
                if path == relative and match.start() == body[0]:
                    continue
                if not inside(spans, match.start()):
                    failures.append('%s:%d: %s() is called outside DcmtkGuard'
                                    % (path, line_of(other, match.start()), function))

    for path, text in sorted(sources.items()):
        spans = guarded_spans(text) + bodies.get(path, [])
        for match in CALL.finditer(text):
            if not inside(spans, match.start()):
                failures.append('%s:%d: %s() is called outside DcmtkGuard'
                                % (path, line_of(text, match.start()), match.group(1)))

    for failure in failures:
        print(failure)
    if not failures:
        print('%d source files: every DCMTK read, write and decode is guarded' % len(sources))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
