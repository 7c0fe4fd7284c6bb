#!/usr/bin/env python3
"""Works out, independently of the C++ code, which sentences the key-sentence pre-selection keeps for
the golden text of compress_test.cpp (language "" : no stemming). ASCII text only, so the character
classes are plain: upper case A-Z, lower case a-z, white space blank/tab/line feed, words alphanumeric.

Run: python3 tests/compress/golden_selection.py  (prints the kept sentence numbers and the output)."""
import math
import sys

KEYWORDS = ["решили", "решение", "договорились", "договоренность", "срок", "дедлайн", "задача",
            "проблема", "итог", "вывод", "важно", "главное", "например", "получается", "значит", "цена",
            "стоимость", "деньги", "процент", "тысяч", "миллион", "план", "цель", "decision", "decided",
            "agreed", "deadline", "task", "problem", "result", "important", "plan", "goal", "price", "cost",
            "money", "percent"]

WHITE = " \t\n\r"


def split_sentences(text):
    sentences, buf, i = [], "", 0

    def push():
        nonlocal buf
        t = buf.strip(WHITE)
        buf = ""
        if not t:
            return
        if sentences and len(t) < 30:
            sentences[-1] += " " + t
        else:
            sentences.append(t)

    while i < len(text):
        c = text[i]
        buf += c
        i += 1
        if c in ".!?\u2026":
            j = i
            while j < len(text) and text[j] in WHITE:
                j += 1
            if j < len(text) and (text[j].isupper() or text[j] in '"\u00ab\u201c'):
                push()
                i = j
    push()
    return sentences


def tokens(sentence):
    out, word = [], ""
    for c in sentence + " ":
        if c.isalnum() or c == "-":
            word += c.lower()
        else:
            if len(word) >= 3:
                out.append(word)
            word = ""
    return out


def compress(text):
    if len(text) < 800:
        return text, None
    s = split_sentences(text)
    n = len(s)
    if n <= 7:
        return text, None
    toks = [tokens(x) for x in s]
    df = {}
    for t in toks:
        for w in set(t):
            df[w] = df.get(w, 0) + 1
    idf = {w: math.log((n + 1) / (d + 1)) + 1 for w, d in df.items()}
    vecs = []
    for t in toks:
        v = {}
        for w in set(t):
            v[w] = t.count(w) / len(t) * idf[w]
        norm = math.sqrt(sum(x * x for x in v.values()))
        if norm > 0:
            v = {w: x / norm for w, x in v.items()}
        vecs.append(v)
    sim = [[0.0] * n for _ in range(n)]
    for i in range(n):
        for j in range(i + 1, n):
            a, b = vecs[i], vecs[j]
            sim[i][j] = sim[j][i] = sum(x * b[w] for w, x in a.items() if w in b)
    out = [sum(row) for row in sim]
    score = [1 / n] * n
    for _ in range(40):
        new = [0.15 / n] * n
        for l in range(n):
            if out[l] > 0:
                for r in range(n):
                    new[r] += sim[l][r] * (score[l] * 0.85 / out[l])
        score = new
    m = max(max(score), 0)
    if m > 0:
        score = [x / m for x in score]
    lower = [x.lower() for x in s]
    k = [sum(1 for kw in KEYWORDS if kw in x) for x in lower]
    d = [0.3 if any(c.isdigit() for c in x) else 0 for x in s]
    boosted = [score[i] * (1 + 0.35 * k[i] + d[i]) for i in range(n)]
    top = max(max(boosted), 0, 1e-9)
    budget = int(0.4 * len(text))
    chosen = [False] * n
    used = 0
    for i in (0, 1, n - 2, n - 1):
        chosen[i] = True
        used += len(s[i]) + 1

    def names(x):
        words = x.split()[1:]
        return sum(1 for w in words if w[0].isupper() and any(c.islower() for c in w)) >= 2

    def max_sim(i):
        return max([0.0] + [sim[i][j] for j in range(n) if chosen[j]])

    if used < budget:
        anchors = [i for i in range(n) if not chosen[i] and (d[i] > 0 or k[i] > 0 or names(s[i]))]
        anchors.sort(key=lambda i: -boosted[i])  # stable
        for a in anchors:
            if max_sim(a) >= 0.9:
                continue
            chosen[a] = True
            used += len(s[a]) + 1
            if used >= budget:
                break
    while used < budget:
        best, best_value = None, None
        for i in range(n):
            if chosen[i]:
                continue
            value = boosted[i] / top * 0.75 - 0.25 * max(max_sim(i), 0)
            if best is None or value > best_value:
                best, best_value = i, value
        if best is None:
            break
        chosen[best] = True
        used += len(s[best]) + 1
    return " ".join(x for i, x in enumerate(s) if chosen[i]), [i for i in range(n) if chosen[i]]


if __name__ == "__main__":
    text = open(sys.argv[1]).read() if len(sys.argv) > 1 else sys.stdin.read()
    result, kept = compress(text)
    print(kept)
    print(result)
