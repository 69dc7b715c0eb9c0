#!/usr/bin/python3
"""plandek-cli xml cat: round trip, reader errors and usage errors."""
import os
import subprocess
import sys
import tempfile
import unittest

CLI = os.environ.get("PLANDEK_CLI", "plandek-cli")
DECL = '<?xml version="1.0" encoding="UTF-16"?>'


def run(*args):
    return subprocess.run([CLI, "xml", *args], capture_output=True, timeout=60)


def utf16(text):
    return b"\xff\xfe" + text.encode("utf-16-le")


class XmlCat(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_round_trip(self):
        # UTF-8 with a BOM, LF line ends and indentation: written back in the canonical form.
        source = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                  '<Plandek_File Version="2.1.0.1">\n'
                  '  <Zone Name="Hall &amp; Bar" Note="caf\u00e9 &quot;x&quot;"/>\n'
                  '  <Text>\n'
                  'line one\n'
                  'line &lt;two&gt;\n'
                  '  </Text>\n'
                  '</Plandek_File>\n')
        canonical = "\r\n".join([
            DECL,
            '<Plandek_File Version="2.1.0.1">',
            '<Zone Name="Hall &amp; Bar" Note="caf\u00e9 &quot;x&quot;"/>',
            '<Text>',
            'line one',
            'line &lt;two&gt;',
            '</Text>',
            '</Plandek_File>',
        ])
        src = self.write("in.xml", b"\xef\xbb\xbf" + source.encode("utf-8"))
        r = run("cat", src)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, utf16(canonical))

        out = os.path.join(self.dir, "out.pkj")
        r = run("cat", src, "--out", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"")
        with open(out, "rb") as f:
            first = f.read()
        self.assertEqual(first, utf16(canonical))
        # Our own output reads back to the same bytes.
        r = run("cat", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, first)
        x = subprocess.run(["xmllint", "--noout", out], capture_output=True)
        self.assertEqual(x.returncode, 0, x.stderr)

    def test_malformed_input(self):
        cases = [
            ("truncated", "<A>\r\n<B>\r\n<C/>\r\n</B>"),
            ("wrong end tag", "<A>\r\n</X>"),
            ("no tag", "hello"),
            ("empty", ""),
        ]
        out = self.write("keep.pkj", b"previous contents")
        for name, text in cases:
            with self.subTest(name):
                src = self.write("bad.xml", utf16(text))
                r = run("cat", src, "--out", out)
                self.assertEqual(r.returncode, 1)
                self.assertIn(b"Invalid tags", r.stderr)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), b"previous contents")
        dup = self.write("dup.xml", utf16('<A x="1" X="2"/>'))
        r = run("cat", dup)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"Name already in use: X", r.stderr)
        r = run("cat", os.path.join(self.dir, "missing.xml"))
        self.assertEqual(r.returncode, 1)

    def test_usage(self):
        good = self.write("good.xml", utf16("<A/>"))
        for args in [(), ("frob",), ("cat",), ("cat", good, good), ("cat", good, "--out"),
                     ("cat", good, "--bogus")]:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(b"usage", r.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
