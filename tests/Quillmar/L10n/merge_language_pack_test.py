#!/usr/bin/env python3
"""The language pack's build step: the shared texts and each area's own make one pack."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

TOOL = sys.argv.pop(1)
SHARED_PACK = sys.argv.pop(1)


class MergeLanguagePack(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def write(self, name, text):
        path = os.path.join(self.folder.name, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as stream:
            stream.write(text)
        return path

    def merge(self, *inputs):
        output = os.path.join(self.folder.name, "out/QuillmarLanguagePack.json")
        run = subprocess.run([sys.executable, TOOL, output, *inputs], capture_output=True, text=True)
        return run, output

    def test_the_areas_texts_follow_the_shared_ones_in_the_packs_own_form(self):
        shared = self.write("pack.json", '{\n  "fallbackLanguage": "en",\n  "strings": {\n'
                            '    "common.ok": {"en": "OK", "ko": "확인"}\n  }\n}\n')
        audio = self.write("Audio/Texts.json", '{\n  "utility.audio.mute": {"en": "Mute", "ko": "음소거"}\n}\n')
        disks = self.write("Storage/Texts.json", '{\n  "utility.disk.eject": {"en": "Eject \\"A\\""}\n}\n')
        run, output = self.merge(shared, audio, disks)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(output, encoding="utf-8") as stream:
            self.assertEqual(stream.read(), '{\n  "fallbackLanguage": "en",\n  "strings": {\n'
                             '    "common.ok": {"en": "OK", "ko": "확인"},\n'
                             '    "utility.audio.mute": {"en": "Mute", "ko": "음소거"},\n'
                             '    "utility.disk.eject": {"en": "Eject \\"A\\""}\n  }\n}\n')

    def test_the_shared_pack_alone_comes_out_byte_for_byte(self):
        run, output = self.merge(SHARED_PACK)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(output, "rb") as merged, open(SHARED_PACK, "rb") as shared:
            self.assertEqual(merged.read(), shared.read())

    def test_a_key_defined_twice_fails_naming_where_and_leaves_the_last_pack(self):
        shared = self.write("pack.json", '{"fallbackLanguage": "en", "strings": {"common.ok": {"en": "OK"}}}')
        audio = self.write("Audio/Texts.json", '{"utility.mute": {"en": "Mute"}}')
        run, output = self.merge(shared, audio)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(output, encoding="utf-8") as stream:
            before = stream.read()
        cases = {
            "in the shared pack and an area": ('{"common.ok": {"en": "Fine"}}', "pack.json"),
            "in two areas": ('{"utility.mute": {"en": "Silence"}}', "Audio/Texts.json"),
            "twice in one file": ('{"utility.x": {"en": "A"}, "utility.x": {"en": "B"}}', "Twice/Texts.json"),
        }
        for case, (texts, first) in cases.items():
            with self.subTest(case):
                second = self.write("Twice/Texts.json", texts)
                run, _ = self.merge(shared, audio, second)
                self.assertEqual(run.returncode, 1)
                self.assertIn("defined", run.stderr)
                self.assertIn(first, run.stderr)
                self.assertIn("Twice/Texts.json", run.stderr)
                with open(output, encoding="utf-8") as stream:
                    self.assertEqual(stream.read(), before)

    def test_texts_not_in_the_packs_form_fail(self):
        shared = self.write("pack.json", '{"fallbackLanguage": "en", "strings": {}}')
        for case, texts in {"a list": '["a"]', "a bare text": '{"k": "Mute"}', "broken": '{"k": '}.items():
            with self.subTest(case):
                run, _ = self.merge(shared, self.write("Bad/Texts.json", texts))
                self.assertEqual(run.returncode, 1)
                self.assertIn("Bad/Texts.json", run.stderr)


if __name__ == "__main__":
    unittest.main()
