#!/usr/bin/env python3
"""Builds the default near.txt and single.txt from a mail corpus, and judges its own rules on
mail the lists were not built from.

An entry is a run of real words, or one long word, found in several spam messages from several
senders, found in no ham message and in no plain English text outside mail: Debian's fortune
cookies, the Debian reference, handbook and documents, the GNU coding standards, the system's
manual pages, the GNU dictionary of English with its quotations, Perl's and Python's manuals, and
WordNet's example sentences (prose about everyday life, money, computers, mail and the net, none
of it spam). A phrase also holds a word outside the commonest words of that English, and two
neighbouring words that plain English seldom puts together: "would prefer not to" is everyday
speech, "remove your address from" is not. A single word is also in no English dictionary.
Entries are counted in any letter case, as spam shouts the words it also whispers. Each is written
as the spam wrote it, and, while the list has room, the strongest also in the other cases mail
uses: lower case, a capital first letter, capitalised words, capitals. Long phrases are preferred
to short words: the score counts matched characters, and a long phrase is far rarer in a friend's
letter.

The rules are judged by cross-validation: each fold's lists are built from the other folds and
judged on that fold, with the cleaning and scoring of the program (scripts/wordlist_model.py)
and its content detectors, as the default chain under Choice #1 runs them. The first report
deals spam and ham each into folds at random (a fixed seed), as held-out mail from the same
collection falls; the second splits by sender domain, so that one campaign never stands on both
sides, a stricter test. Each gives the mean and the worst fold; the rules are chosen by the
random folds. The shipped lists are then built from the whole corpus by the same rules.

Usage: build_word_lists.py [--corpus DIR] [--out DIR] [--folds K] [--fold-lists DIR]
                           [--fold-split random|sender] [--english DIR...] [--rule NAME=VALUE]
  With no arguments: corpus/ in, data/ out, 5 folds. --fold-lists also writes each fold's
  lists and held-out file names (for bench_filter_corpus), of the random folds by default."""
import argparse, collections, glob, gzip, html, os, random, re, subprocess, sys
import wordlist_model as m

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

THRESHOLD = 0.01  # the default "Message Threshold" of 10: 1.0 % of the cleaned text
SEED = 14  # for dealing the random folds: the same folds on every run

# The rules, chosen by the cross-validated figures (never by the figures on training mail).
RULES = dict(
    min_words=2,  # a single entry is a phrase of at least this many words ...
    max_words=4,  # ... and at most this many
    min_chars=10,  # and at least this long
    min_spam=2,  # found in at least this many spam messages
    min_senders=2,  # from at least this many sender domains ...
    pair_min_letters=5,  # each word of a near pair at least this long ...
    pair_min_spam=4,  # ... and the pair in at least this many spam messages from as many sender domains
    max_entries=10000,  # lines per list (the program reads 10,001)
    common_words=1000,  # the most frequent words of the English texts are common words ...
    min_uncommon=1,  # ... and a phrase of two words needs at least this many words that are not,
    min_uncommon_long=1,  # a longer phrase at least this many ...
    rare_run=5,  # ... and two neighbouring words that stand together at most this often there (-1: any)
    word_min_letters=8,  # a single word is at least this long ...
    word_min_spam=3,  # ... in at least this many spam messages ...
    word_min_senders=3,  # ... from at least this many sender domains, and in no English text
)

# Plain English text that is not mail: installed by scripts/setup.sh.
ENGLISH = [
    "/usr/share/games/fortunes",  # fortunes: quotations, literature, jokes, everyday speech
    "/usr/share/doc/debian",  # doc-debian: the Debian FAQ, constitution, bug system guides
    "/usr/share/debian-reference",  # debian-reference-en: a long handbook on computers and the net
    "/usr/share/doc/gnu-standards",  # gnu-standards: coding and maintainer standards
    "package:manpages",  # manpages: the system's manual pages, plain English on networks and messages
    "/usr/share/dictd/gcide.dict.dz",  # dict-gcide: an English dictionary with its quotations
    "/usr/share/doc/debian-handbook/html/en-US",  # debian-handbook: a book on running a system, mail included
    "/usr/share/perl/*/pod",  # perl-doc: Perl's manuals and FAQ, in a chatty, everyday tone
    "/usr/share/doc/python3*/html/_sources",  # python3-doc: Python's tutorial, manuals and how-tos
    "/usr/share/wordnet/data.*",  # wordnet-base: a lexicon of English with everyday example sentences
]

# An English dictionary: installed by scripts/setup.sh (wamerican).
DICTIONARY = "/usr/share/dict/american-english"

WORD = re.compile(rb"^(?:[A-Z]?[a-z]{1,20}|[A-Z]{1,20})$")
LETTERS = re.compile(rb"[a-z]+")
FROM = re.compile(rb"^from:.*?([\w.+-]+)@([\w-]+(?:\.[\w-]+)*)", re.I | re.M)


def sender_of(raw):
    """The sender's domain, for telling campaigns apart; the whole address when it has none."""
    head = raw.split(b"\n\n", 1)[0]
    found = FROM.search(head)
    if not found:
        return b"?"
    parts = found.group(2).lower().split(b".")
    return b".".join(parts[-2:])


def load_corpus(corpus):
    out = {}
    for kind in ("spam", "ham"):
        d = os.path.join(corpus, kind)
        res = []
        for f in sorted(os.listdir(d)):
            raw = open(os.path.join(d, f), "rb").read()
            text, joined, _ = m.capture(m.spool_lines(raw))
            res.append(dict(name=f, text=m.normalise(text), lower=m.normalise(text).lower(),
                            detected=m.has_script(joined) or m.has_offsite(joined), sender=sender_of(raw)))
        out[kind] = res
    return out


def english_files(roots):
    for root in roots:
        if root.startswith("package:"):
            # The files of one Debian package, not whatever else shares its folders.
            listed = subprocess.run(["dpkg", "-L", root[len("package:"):]], capture_output=True, text=True)
            yield from sorted(f for f in listed.stdout.split("\n") if f.endswith(".gz") and "/man/" in f
                              and os.path.isfile(f))
            continue
        for path in sorted(glob.glob(root)):
            if os.path.isfile(path):
                yield path
            for dirpath, _, files in os.walk(path):
                for f in sorted(files):
                    if f.endswith((".dat", ".u8", ".pdf.gz", ".dvi.gz", ".png", ".svg", ".css", ".js")):
                        continue
                    yield os.path.join(dirpath, f)


def english_dictionary():
    """The words of an English dictionary, lower case: a single word that is in it is everyday
    English ("bankruptcy", "soliciting"), however rarely the texts above use it."""
    try:
        with open(DICTIONARY, "rb") as f:
            return {w.strip().lower() for w in f}
    except OSError:
        sys.exit(f"build_word_lists: no {DICTIONARY} (run scripts/setup.sh)")


def english_tokens(roots):
    """Lower-case words of the English texts, one list per file."""
    seen = 0
    for path in english_files(roots):
        try:
            data = gzip.open(path).read() if path.endswith((".gz", ".dz")) else open(path, "rb").read()
        except OSError:
            continue
        if "/man/" in path:
            # Manual pages: drop the typesetting requests and the font changes.
            data = re.sub(rb"(?m)^\.[A-Za-z]+|^'\\\".*$|\\f(?:\(..|\[[^]]*\]|.)|\\\(..|\\.", b" ", data)
        elif path.endswith((".html", ".html.gz", ".dict.dz")):
            data = re.sub(rb"<[^>]*>", b" ", data)
            data = html.unescape(data.decode("utf-8", "replace")).encode("latin-1", "replace")
        seen += len(data)
        yield LETTERS.findall(data.lower())
    if seen < 1_000_000:
        sys.exit("build_word_lists: too little English text found (run scripts/setup.sh)")


def phrases_of(text, rules):
    """Runs of 1 to max_words real words as they stand in a cleaned text (letter case kept)."""
    toks = text.split(b" ")
    ok = [bool(WORD.match(t)) for t in toks]
    found = set()
    for i in range(len(toks)):
        if not ok[i]:
            continue
        for n in range(1, rules["max_words"] + 1):
            if i + n > len(toks) or not ok[i + n - 1]:
                break
            found.add(b" ".join(toks[i:i + n]))
    return found


def two_word_runs(phrase):
    words = phrase.split(b" ")
    return [a + b" " + b for a, b in zip(words, words[1:])]


def letter_cases(phrase):
    """A lower-case phrase as mail writes it: as it is, with a capital first letter, with every
    word capitalised, and in capitals. A single entry matches its letter case exactly."""
    words = phrase.split(b" ")
    return {phrase, phrase[:1].upper() + phrase[1:], b" ".join(w[:1].upper() + w[1:] for w in words),
            phrase.upper()}


def pairs_of(text, rules):
    """Neighbouring words, case-folded, both long enough, that could make a near pair."""
    toks = text.lower().split(b" ")
    found = set()
    for a, b in zip(toks, toks[1:]):
        if (a != b and len(a) >= rules["pair_min_letters"] and len(b) >= rules["pair_min_letters"]
                and a.isalpha() and b.isalpha()):
            found.add((a, b))
    return found


class Builder:
    """Everything that does not depend on the split: each message's phrases and pairs, and
    which phrases and pairs plain English uses."""

    def __init__(self, msgs, english_roots, rules):
        self.msgs, self.rules = msgs, rules
        spam = msgs["spam"]
        # Phrases are counted whatever their letter case: spam shouts the same words it
        # whispers, and a campaign that writes "FREE OFFER" supports "free offer".
        self.spam_phrases = [{p.lower() for p in phrases_of(s["text"], rules)} for s in spam]
        self.spam_pairs = [pairs_of(s["text"], rules) for s in spam]
        # Candidates over the whole corpus: a fold's candidates are among them.
        count = collections.Counter()
        for ps in self.spam_phrases:
            count.update(ps)
        cands = {p for p, n in count.items() if n >= rules["min_spam"] and self.phrase_shape(p)}
        words = {p for p, n in count.items() if n >= rules["word_min_spam"] and self.word_shape(p)}
        pcount = collections.Counter()
        for ps in self.spam_pairs:
            pcount.update(ps)
        pcands = {p for p, n in pcount.items() if n >= rules["pair_min_spam"]}
        bigrams = {g for p in cands for g in two_word_runs(p)}
        self.english_used, freq, bigram_count = self.in_english(english_roots, cands, pcands, bigrams)

        def unusual_enough(p):
            # Some two neighbouring words of the phrase are rarely put together in plain English:
            # "would prefer not to" is everyday speech, "prefer" or not.
            if rules["rare_run"] < 0 or b" " not in p:
                return True
            return min(bigram_count[g] for g in two_word_runs(p)) <= rules["rare_run"]
        common = {w for w, _ in freq.most_common(rules["common_words"])}

        def uncommon(p):
            return sum(1 for w in p.lower().split(b" ") if w not in common)

        def uncommon_enough(p):
            need = rules["min_uncommon"] if p.count(b" ") < 2 else rules["min_uncommon_long"]
            return uncommon(p) >= need

        self.candidates = {p for p in cands
                           if p not in self.english_used and uncommon_enough(p) and unusual_enough(p)}
        dictionary = english_dictionary()
        self.candidates |= {w for w in words if w not in freq and w not in dictionary}
        self.pair_candidates = {p for p in pcands if p not in self.english_used}
        # Which ham messages hold each candidate: case-folded, anywhere (as a substring).
        self.ham_holders = self.holders([h["lower"] for h in msgs["ham"]], self.candidates)
        self.ham_near = {}
        for a, b in self.pair_candidates:
            self.ham_near[(a, b)] = {i for i, h in enumerate(msgs["ham"])
                                     if a in h["lower"] and b in h["lower"] and m.near_distance(h["lower"], a, b) > 0}

    def written_as(self, p, spam_ids):
        """The letter cases in which the given spam messages write a (lower-case) phrase."""
        found = re.compile(re.escape(p), re.I)
        return {hit.group(0) for i in spam_ids for hit in found.finditer(self.msgs["spam"][i]["text"])} or {p}

    def phrase_shape(self, p):
        words = p.count(b" ") + 1
        return self.rules["min_words"] <= words and len(p) >= self.rules["min_chars"]

    def word_shape(self, p):
        return b" " not in p and len(p) >= self.rules["word_min_letters"]

    @staticmethod
    def in_english(roots, phrases, pairs, bigrams):
        """The phrases found as word runs in the English texts, the pairs whose words stand
        within three words of each other there, and how often each of the given two-word runs
        stands there."""
        firsts = collections.defaultdict(set)
        for p in phrases:
            firsts[p.split(b" ", 1)[0]].add(p)
        pair_firsts = collections.defaultdict(set)
        for a, b in pairs:
            pair_firsts[a].add(b)
            pair_firsts[b].add(a)
        bigram_firsts = collections.defaultdict(set)
        for g in bigrams:
            a, b = g.split(b" ")
            bigram_firsts[a].add(b)
        longest = max((p.count(b" ") + 1 for p in phrases), default=1)
        used = set()
        freq = collections.Counter()
        bigram_count = collections.Counter()
        for toks in english_tokens(roots):
            freq.update(toks)
            for i, t in enumerate(toks):
                if t in firsts:
                    for n in range(2, longest + 1):
                        g = b" ".join(toks[i:i + n])
                        if g in firsts[t]:
                            used.add(g)
                if t in bigram_firsts and i + 1 < len(toks) and toks[i + 1] in bigram_firsts[t]:
                    bigram_count[t + b" " + toks[i + 1]] += 1
                if t in pair_firsts:
                    near = pair_firsts[t]
                    for u in toks[max(0, i - 3):i + 4]:
                        if u in near:
                            used.add((t, u))
                            used.add((u, t))
        return used, freq, bigram_count

    @staticmethod
    def holders(texts, needles):
        """For each needle, the texts that hold it, found by a search of one long text."""
        sep = b"\x00"
        blob = sep.join(texts)
        starts = []
        at = 0
        for t in texts:
            starts.append(at)
            at += len(t) + 1
        import bisect
        out = {}
        for n in needles:
            found = set()
            pos = blob.find(n)
            while pos >= 0:
                found.add(bisect.bisect_right(starts, pos) - 1)
                pos = blob.find(n, pos + 1)
            out[n] = found
        return out

    def build(self, spam_ids, ham_ids):
        """The lists built from the given training messages alone."""
        r = self.rules
        spam = self.msgs["spam"]
        ham_set = set(ham_ids)
        support = collections.defaultdict(set)
        senders = collections.defaultdict(set)
        for i in spam_ids:
            for p in self.spam_phrases[i] & self.candidates:
                support[p].add(i)
                senders[p].add(spam[i]["sender"])
        def supported(p):
            if b" " in p:
                return len(support[p]) >= r["min_spam"] and len(senders[p]) >= r["min_senders"]
            return len(support[p]) >= r["word_min_spam"] and len(senders[p]) >= r["word_min_senders"]

        singles = [p for p in support
                   if supported(p)
                   and not (self.ham_holders[p] & ham_set)]
        # The longest phrases first; a phrase inside a chosen one, or holding one, adds nothing new.
        singles.sort(key=lambda p: (-len(support[p]) * len(p), p))
        chosen, forms, lines = [], {}, 0
        for p in singles:
            if any(p in c or c in p for c in chosen):
                continue
            # Each phrase is written as the training spam wrote it ...
            seen = self.written_as(p, support[p])
            if lines + len(seen) > r["max_entries"]:
                break
            chosen.append(p)
            forms[p] = seen
            lines += len(seen)
        # ... and, while the list has room, the strongest phrases in the other letter cases too.
        for p in chosen:
            more = letter_cases(p) - forms[p]
            if lines + len(more) > r["max_entries"]:
                break
            forms[p] |= more
            lines += len(more)
        psupport = collections.defaultdict(set)
        psenders = collections.defaultdict(set)
        for i in spam_ids:
            for p in self.spam_pairs[i] & self.pair_candidates:
                psupport[p].add(i)
                psenders[p].add(spam[i]["sender"])
        pairs = [p for p in psupport
                 if len(psupport[p]) >= r["pair_min_spam"] and len(psenders[p]) >= r["pair_min_spam"]
                 and not (self.ham_near[p] & ham_set)
                 and not any(p[0] + b" " + p[1] in c for c in chosen)]
        pairs.sort(key=lambda p: (-len(psupport[p]), p))
        singles = {f for p in chosen for f in forms[p]}
        return sorted(singles, key=lambda p: (p.lower(), p)), sorted(pairs[:r["max_entries"]])


def word_score(msg, singles, pairs):
    text, lower = msg["text"], msg["lower"]
    score = sum(len(s) for s in singles if s in text)
    for a, b in pairs:
        if a in lower and b in lower and m.near_distance(lower, a, b) > 0:
            score += len(a) + len(b)
    return score


def for_words(msg, singles, pairs):
    n = len(msg["text"])
    return n > 0 and word_score(msg, singles, pairs) / n >= THRESHOLD


def folds_at_random(items, k, seed):
    """Fold numbers for messages dealt at random (a fixed seed), folds of like size."""
    order = list(range(len(items)))
    random.Random(seed).shuffle(order)
    fold = [0] * len(items)
    for j, i in enumerate(order):
        fold[i] = j % k
    return fold


def folds_by_sender(items, k):
    """Fold numbers for messages, one sender's messages all in one fold, folds of like size."""
    groups = collections.defaultdict(list)
    for i, it in enumerate(items):
        groups[it["sender"]].append(i)
    fold = [0] * len(items)
    size = [0] * k
    for key in sorted(groups, key=lambda g: (-len(groups[g]), g)):
        f = min(range(k), key=lambda j: (size[j], j))
        for i in groups[key]:
            fold[i] = f
        size[f] += len(groups[key])
    return fold


def judge(msgs, singles, pairs, spam_ids, ham_ids):
    """Figures on the given messages, as the default chain reaches its verdicts: the words are
    tested before the script and off-site detectors."""
    spam, ham = msgs["spam"], msgs["ham"]
    words_spam = sum(1 for i in spam_ids if for_words(spam[i], singles, pairs))
    caught = sum(1 for i in spam_ids if spam[i]["detected"] or for_words(spam[i], singles, pairs))
    words_ham = sum(1 for i in ham_ids if for_words(ham[i], singles, pairs))
    rejected = sum(1 for i in ham_ids if ham[i]["detected"] or for_words(ham[i], singles, pairs))
    return dict(spam=caught / len(spam_ids), ham=rejected / len(ham_ids), ham_words=words_ham / len(ham_ids),
                words_share=words_spam / caught if caught else 0.0, n_spam=len(spam_ids), n_ham=len(ham_ids),
                caught=caught, rejected=rejected)


def write_lists(out, singles, pairs, rules, english_roots, note):
    english = ("in no English text of the Debian packages fortunes, doc-debian, debian-reference-en, "
               "debian-handbook, gnu-standards, manpages, dict-gcide, perl-doc, python3-doc and wordnet-base")
    how = (f"// Made by scripts/build_word_lists.py from {note}: runs of {rules['min_words']} to "
           f"{rules['max_words']} words, at least {rules['min_chars']} characters, in at least "
           f"{rules['min_spam']} spam messages from {rules['min_senders']} sender domains, with a word outside the "
           f"{rules['common_words']} commonest English words and two neighbouring words that English puts together "
           f"at most {rules['rare_run']} times; or single words of at least {rules['word_min_letters']} letters in at "
           f"least {rules['word_min_spam']} spam messages from {rules['word_min_senders']} sender domains and in no "
           f"English dictionary (wamerican); in no ham and {english}, all counted in any letter case; each is written "
           f"as the spam wrote it, the strongest also in lower case, with a capital first letter, with capitalised "
           f"words and in capitals.\r\n").encode()
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "single.txt"), "wb") as f:
        f.write(how + b"// One word or phrase a line; it counts, letter case exact, wherever it stands. "
                      b"A line holding two slashes is a comment.\r\n")
        for t in singles:
            f.write(t + b"\r\n")
    with open(os.path.join(out, "near.txt"), "wb") as f:
        pair_how = (f"// Made by scripts/build_word_lists.py from {note}: pairs of neighbouring words of at least "
                    f"{rules['pair_min_letters']} letters each, in at least {rules['pair_min_spam']} spam messages from "
                    f"as many sender domains, in no ham and {english}.\r\n").encode()
        f.write(pair_how)
        f.write(b"// Two words separated by a TAB count when they stand close together, in any letter case. "
                b"A line holding two slashes is a comment.\r\n")
        for a, b in pairs:
            f.write(a + b"\t" + b + b"\r\n")


def cross_validate(b, msgs, rules, args, spam_fold, ham_fold, label, fold_lists):
    """Builds each fold's lists on the other folds, judges them on that fold and prints the
    figures: each fold's, then the mean and the worst fold."""
    results = []
    print(f"cross-validation on {label}: lists built on the other folds, default threshold (1.0 %), "
          f"words then script and off-site detectors")
    for f in range(args.folds):
        train_s = [i for i, x in enumerate(spam_fold) if x != f]
        train_h = [i for i, x in enumerate(ham_fold) if x != f]
        test_s = [i for i, x in enumerate(spam_fold) if x == f]
        test_h = [i for i, x in enumerate(ham_fold) if x == f]
        singles, pairs = b.build(train_s, train_h)
        res = judge(msgs, singles, pairs, test_s, test_h)
        results.append(res)
        print(f"  fold {f + 1}: {len(singles)} singles, {len(pairs)} pairs; held-out spam caught "
              f"{res['caught']}/{res['n_spam']} = {100 * res['spam']:.1f} %, ham rejected "
              f"{res['rejected']}/{res['n_ham']} = {100 * res['ham']:.2f} % "
              f"(for words {100 * res['ham_words']:.2f} %), spam caught for words {100 * res['words_share']:.1f} %")
        if fold_lists:
            d = os.path.join(fold_lists, f"fold{f + 1}")
            write_lists(d, singles, pairs, rules, args.english, f"the corpus less fold {f + 1}")
            with open(os.path.join(d, "heldout.txt"), "w") as h:
                for i in test_s:
                    h.write("spam/" + msgs["spam"][i]["name"] + "\n")
                for i in test_h:
                    h.write("ham/" + msgs["ham"][i]["name"] + "\n")

    def line(name, key, worst):
        vals = [r[key] * 100 for r in results]
        print(f"  {name:<28} mean {sum(vals) / len(vals):6.2f} %   worst fold {worst(vals):6.2f} %")

    line("spam caught", "spam", min)
    line("ham rejected", "ham", max)
    line("ham rejected for words", "ham_words", max)
    line("spam caught for words", "words_share", min)
    return results


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--corpus", default=os.path.join(ROOT, "corpus"))
    ap.add_argument("--out", default=os.path.join(ROOT, "data"))
    ap.add_argument("--folds", type=int, default=5)
    ap.add_argument("--fold-lists", help="also write each fold's lists and held-out files here")
    ap.add_argument("--fold-split", choices=("random", "sender"), default="random",
                    help="which folds --fold-lists writes")
    ap.add_argument("--english", nargs="*", default=ENGLISH)
    ap.add_argument("--rule", action="append", default=[], help="NAME=VALUE, to try another rule")
    args = ap.parse_args()
    rules = dict(RULES)
    for r in args.rule:
        k, v = r.split("=")
        rules[k] = int(v)

    msgs = load_corpus(args.corpus)
    b = Builder(msgs, args.english, rules)
    k = args.folds
    random_folds = (folds_at_random(msgs["spam"], k, SEED), folds_at_random(msgs["ham"], k, SEED + 1))
    sender_folds = (folds_by_sender(msgs["spam"], k), folds_by_sender(msgs["ham"], k))
    cross_validate(b, msgs, rules, args, *random_folds,
                   f"{k} random folds (spam and ham each dealt at random, seed {SEED})",
                   args.fold_lists if args.fold_split == "random" else None)
    cross_validate(b, msgs, rules, args, *sender_folds,
                   f"{k} folds by sender domain (stricter: no campaign on both sides)",
                   args.fold_lists if args.fold_split == "sender" else None)

    singles, pairs = b.build(range(len(msgs["spam"])), range(len(msgs["ham"])))
    res = judge(msgs, singles, pairs, range(len(msgs["spam"])), range(len(msgs["ham"])))
    print(f"shipped lists (whole corpus): {len(singles)} singles, {len(pairs)} pairs; on their own training mail "
          f"spam {100 * res['spam']:.1f} %, ham {100 * res['ham']:.2f} % (not a measure of quality)")
    write_lists(args.out, singles, pairs, rules, args.english, "the mail in corpus/")


if __name__ == "__main__":
    main()
