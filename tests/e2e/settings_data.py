#!/usr/bin/env python3
"""Writes a data folder for the settings window as people fill it: N prompts with names of
about 40 to 260 characters and texts of about 3 KB in mixed scripts, every input and output
mode and a spread of hotkeys, and M history entries, some opened long. Onboarding is marked
done. The same seed gives the same files.

  settings_data.py DATA_DIR --prompts N [--history M] [--short]
"""

import argparse
import json
import os
import random
import uuid

WORDS = [
    "Fix", "grammar", "Translate", "meeting", "notes", "summary", "Rewrite", "formal",
    "Перевести", "на", "русский", "кратко", "翻訳", "要約", "する", "整理",
    "تلخيص", "النص", "Ελληνικά", "σύνοψη", "Übersetzen", "ins", "Deutsche", "prüfen",
]
MODES = ["text", "voice", "textVoice", "smartVoice"]
OUTPUTS = ["paste", "overlay", "clipboard"]
MODELS = [("openai", "gpt-5.4-mini"), ("anthropic", "claude-sonnet-4-6"),
          ("google", "gemini-2.5-flash"), ("ollama", "llama3.2")]
LETTERS = [0, 1, 2, 3, 5, 11, 12, 13, 14, 15, 17, 31, 35, 37, 40, 45]
MODIFIERS = [0x40000 | 0x80000, 0x40000 | 0x20000, 0x100000 | 0x20000, 0x100000, 0x80000]


def words(rnd, low, high):
    text = ""
    target = rnd.randint(low, high)
    while len(text) < target:
        text += (" " if text else "") + rnd.choice(WORDS)
    return text[:target]


def paragraphs(rnd, size):
    parts = []
    while sum(len(p) for p in parts) < size:
        parts.append(words(rnd, 200, 400) + ".")
    return "\n\n".join(parts)


def hotkey(rnd, i):
    if i % 7 == 3:
        return {"keyCode": rnd.choice([54, 55, 58, 59, 61]), "modifiers": 0}
    return {"keyCode": rnd.choice(LETTERS), "modifiers": rnd.choice(MODIFIERS)}


def prompt(rnd, i, short):
    mode = MODES[i % len(MODES)]
    provider, model = MODELS[i % len(MODELS)]
    voice = mode != "text"
    key = hotkey(rnd, i) if i % 5 != 4 else None
    return {
        "id": str(uuid.UUID(int=rnd.getrandbits(128), version=4)),
        "name": words(rnd, 12, 30) if short else words(rnd, 40, 260),
        "systemPrompt": words(rnd, 40, 90) if short else paragraphs(rnd, 3000),
        "provider": provider,
        "model": model,
        "hotkey": key,
        "voiceStartHotkey": key if voice and i % 3 == 0 else None,
        "voiceStopHotkey": key if voice and i % 3 == 0 else None,
        "inputMode": mode,
        "outputMode": OUTPUTS[i % len(OUTPUTS)],
        "isActive": i % 6 != 5,
        "isDefault": False,
        "voiceSystemPrompt": words(rnd, 60, 120) if mode == "smartVoice" else None,
        "pasteLineByLine": True if i % 4 == 1 else None,
    }


def entry(rnd, i, prompts):
    source = prompts[i % len(prompts)] if prompts else None
    long = i % 9 == 0
    error = i % 11 == 5
    return {
        "id": str(uuid.UUID(int=rnd.getrandbits(128), version=4)),
        "timestamp": f"2026-12-{1 + i // 24 % 28:02d}T{i % 24:02d}:{(i * 7) % 60:02d}:05Z",
        "promptId": source["id"] if source else str(uuid.uuid4()),
        "inputText": paragraphs(rnd, 1500) if long else words(rnd, 20, 200),
        "outputText": "" if error else (paragraphs(rnd, 2000) if long else words(rnd, 20, 200)),
        "provider": source["provider"] if source else "openai",
        "model": source["model"] if source else "gpt-5.4-mini",
        "isError": error,
        "errorMessage": "OpenAI returned 429: rate limited" if error else None,
        "inputMode": source["inputMode"] if source else "text",
        "outputMode": source["outputMode"] if source else "paste",
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("data_dir")
    parser.add_argument("--prompts", type=int, required=True)
    parser.add_argument("--history", type=int, default=0)
    parser.add_argument("--short", action="store_true", help="short names and texts")
    args = parser.parse_args()
    rnd = random.Random(31)
    prompts = [prompt(rnd, i, args.short) for i in range(args.prompts)]
    history = [entry(rnd, i, prompts) for i in range(args.history)]
    os.makedirs(args.data_dir, mode=0o700, exist_ok=True)
    for name, value in [("prompts.json", prompts), ("history.json", history),
                        ("onboarding.json", {"completed": True})]:
        with open(os.path.join(args.data_dir, name), "w", encoding="utf-8") as f:
            json.dump(value, f, ensure_ascii=False, indent=2, sort_keys=True)


if __name__ == "__main__":
    main()
