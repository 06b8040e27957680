#!/usr/bin/env python3
"""Builds the default near.txt and single.txt from what tells the spam of a mail corpus from
its ham: words and two-word phrases common in spam and (nearly) absent from ham, each made of
words that occur as whole words in the corpus. Entries that make ham reach the threshold are
dropped until at most the allowed share of ham would be rejected for its words.

Usage: build_word_lists.py CORPUS_DIR OUT_DIR"""
import collections, re, sys
import wordlist_model as m

THRESHOLD = 0.01  # the default "Message Threshold" of 10, i.e. 1.0 % of the cleaned text
HAM_BUDGET = 0.004  # ham rejected for words, on top of what the content detectors reject
MAX_ENTRIES = 1500

WORD = re.compile(rb"^(?:[A-Z]?[a-z]{2,14}|[A-Z]{3,12})$")


def tokens(c):
    return [t.strip(b".,;:!?()\"'*[]") for t in c.split(b" ")]


def main(corpus, out):
    msgs = m.load(corpus)
    spam = [c for _, c, _, _ in msgs["spam"]]
    ham = [c for _, c, _, _ in msgs["ham"]]
    ham_detected = [m.has_script(j) or m.has_offsite(j) for _, _, j, _ in msgs["ham"]]
    spam_detected = [m.has_script(j) or m.has_offsite(j) for _, _, j, _ in msgs["spam"]]

    # Words that stand as whole words somewhere: fragments of quoted-printable breaks do not.
    vocab = collections.Counter()
    for c in ham + spam:
        vocab.update({t.lower() for t in tokens(c) if WORD.match(t)})
    real = {w for w, n in vocab.items() if n >= 3}

    sdf = collections.Counter()
    for c in spam:
        ts = tokens(c)
        found = set()
        for i, t in enumerate(ts):
            if not WORD.match(t) or t.lower() not in real:
                continue
            if len(t) >= 4:
                found.add(t)
            if i + 1 < len(ts) and WORD.match(ts[i + 1]) and ts[i + 1].lower() in real:
                found.add(t + b" " + ts[i + 1])
        sdf.update(found)
    singles = []
    for t, n in sdf.items():
        if n < 3:
            continue
        h = sum(1 for c in ham if t in c)
        if h <= 1:
            singles.append(t)
    pairs = []
    lower_spam = [c.lower() for c in spam]
    lower_ham = [c.lower() for c in ham]
    seen = set()
    for t in singles:
        if b" " not in t:
            continue
        a, b = t.lower().split(b" ")
        if (a, b) in seen or len(a) < 3 or len(b) < 3 or a == b:
            continue
        seen.add((a, b))
        phrase = a + b" " + b
        if sum(1 for c in lower_ham if phrase in c) == 0 and sum(1 for c in lower_spam if phrase in c) >= 4:
            pairs.append((a, b))

    # Which messages hold each entry, once; scores are then kept up to date by subtraction.
    spam_count = {t: sum(1 for c in spam if t in c) for t in singles}
    singles.sort(key=lambda t: -spam_count[t])
    entries = [(t, len(t), None) for t in singles[:MAX_ENTRIES]]
    entries += [(p, len(p[0]) + len(p[1]), None) for p in pairs[:MAX_ENTRIES]]

    def holders(entry, texts, lowers):
        if isinstance(entry, tuple):
            phrase = entry[0] + b" " + entry[1]
            return {i for i, c in enumerate(lowers) if phrase in c}
        return {i for i, c in enumerate(texts) if entry in c}

    in_ham = {e: holders(e, ham, lower_ham) for e, _, _ in entries}
    in_spam = {e: holders(e, spam, lower_spam) for e, _, _ in entries}
    length = {e: n for e, n, _ in entries}
    ham_score = collections.Counter()
    spam_score = collections.Counter()
    for e, n, _ in entries:
        for i in in_ham[e]:
            ham_score[i] += n
        for i in in_spam[e]:
            spam_score[i] += n

    def rejected(score, c):
        return len(c) > 0 and score / len(c) >= THRESHOLD

    kept = {e for e, _, _ in entries}
    while True:
        bad = [i for i, c in enumerate(ham) if not ham_detected[i] and rejected(ham_score[i], c)]
        if len(bad) <= HAM_BUDGET * len(ham):
            break
        blame = collections.Counter()
        for e in kept:
            hits = in_ham[e].intersection(bad)
            if hits:
                # Blame per ham message made spam, lightly weighed against the spam it catches.
                blame[e] = len(hits) * 1000 - len(in_spam[e])
        worst = blame.most_common(1)[0][0]
        kept.discard(worst)
        for i in in_ham[worst]:
            ham_score[i] -= length[worst]
        for i in in_spam[worst]:
            spam_score[i] -= length[worst]

    singles = [e for e in kept if not isinstance(e, tuple)]
    # A pair counts wherever its words stand within 16 characters, not only side by side: keep
    # only pairs that are never near in any ham message.
    pairs = [e for e in kept if isinstance(e, tuple) and not any(m.near_distance(c, *e) > 0 for c in lower_ham)]
    caught = sum(1 for i, c in enumerate(spam) if spam_detected[i] or rejected(spam_score[i], c))
    hammed = sum(1 for i, c in enumerate(ham) if ham_detected[i] or rejected(ham_score[i], c))
    print(f"{len(singles)} singles, {len(pairs)} pairs; model: spam {caught}/{len(spam)}, ham {hammed}/{len(ham)}")

    head = b"// Postwarden word list. One entry a line; a line holding two slashes is a comment.\r\n"
    with open(f"{out}/single.txt", "wb") as f:
        f.write(head + b"// Each word or phrase counts, letter case exact, wherever it stands.\r\n")
        for t in sorted(singles, key=lambda x: x.lower()):
            f.write(t + b"\r\n")
    with open(f"{out}/near.txt", "wb") as f:
        f.write(head + b"// Two words separated by a TAB count when they stand close together, in any case.\r\n")
        for a, b in sorted(pairs):
            f.write(a + b"\t" + b + b"\r\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
