"""Deterministic benchmark corpora: application-log text with keyword lines.

Every corpus comes from a fixed seed, so the same name and size always give
the same bytes. Lines are drawn from pools built once per corpus and stamped
with a running time, which keeps the generator at tens of MiB per second.

Kinds:
  ascii  application-log lines of 100-200 bytes, 0.1 % holding a keyword
  dense  the same with 5 % keyword lines
  mixed  30 % of lines with CJK, Cyrillic, Greek or accented Latin text,
         1 % keyword lines, some of them inside non-ASCII text (Kelvin sign
         and dotted capital I included), a few lines with invalid UTF-8,
         surrounding white space and CR LF ends
  long   half of the bytes in 1 MiB lines, a third of which end in a keyword

Kinds with other keyword sets (`keywords(kind)` gives each kind's list):
  kw100     the ascii shape with 100 keywords an operator would list (error
            codes, exception names, system messages), the usual four last;
            0.1 % keyword lines, a tenth of the other lines hold a near miss
            of some keyword (its last character changed)
  kw10k     the same with 10,000 keywords (short generated codes: a task
            line holds at most 64 KiB), the usual four last
  longkw    64 KiB lines of a and A, broken by b's after runs shorter than
            4,095; one keyword of 4,095 a's and a b; one line in 16 holds it
  nonascii  the mixed shape (30 % non-ASCII lines) with the keywords
            Ошибка, 错误, 严重, Σφάλμα, Error; the non-ASCII ones appear in
            random letter case, and near misses of them (ошибок, 错字,
            严格, σφαλμάτων) in plain lines

A kind whose text is another kind's in another encoding:
  utf16     the ascii text of the same size in text terms (same generator,
            same seed), written as UTF-16LE behind the byte-order mark FF FE;
            the usual four keywords. Its UTF-8 twin is the ascii corpus.

The last line of every corpus holds a keyword, so a reader's last record
marks the end of its work.
"""

import codecs
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import expect  # noqa: E402

KEYWORDS = ["Error", "Critical", "ORA-", "Deadlock"]
CLASSIC_KINDS = ("ascii", "dense", "mixed", "long")
SCALE_KINDS = ("kw100", "kw10k", "longkw", "nonascii")
# Kinds made by writing another kind's text in another encoding: kind -> the
# kind whose text it is (its UTF-8 twin).
ENCODED_KINDS = {"utf16": "ascii"}
KINDS = CLASSIC_KINDS + SCALE_KINDS + tuple(ENCODED_KINDS)
# Raised for a kind whenever its bytes change; cached corpora of an older
# version are made again.
VERSIONS = {"ascii": 3, "dense": 3, "mixed": 3, "long": 3,
            "kw100": 1, "kw10k": 2, "longkw": 1, "nonascii": 1, "utf16": 1}
LONG_LINE = 1 << 20

_LEVELS = [b"INFO ", b"DEBUG", b"WARN ", b"TRACE", b"NOTICE"]
_THREADS = [b"main", b"worker-%d", b"http-nio-8080-exec-%d", b"pool-%d-thread-1",
            b"scheduler-%d", b"kafka-consumer-%d", b"grpc-default-%d"]
_CLASSES = [b"com.acme.order.OrderService", b"com.acme.billing.InvoiceJob",
            b"org.acme.cache.RegionCache", b"app.http.RequestLogger",
            b"svc.inventory.StockSync", b"db.pool.ConnectionManager",
            b"auth.TokenValidator", b"net.retry.BackoffPolicy",
            b"core.metrics.Reporter", b"io.storage.BlockWriter"]
# Near misses on purpose: words that start like a keyword or hold part of it.
_MESSAGES = [
    b"processed order %d in %d ms for customer c_%d (region=eu-west-%d)",
    b"request GET /api/v2/items/%d completed status=200 bytes=%d latency=%dms",
    b"cache hit ratio %d.%d%% over last %d requests, evictions=%d",
    b"errand queue drained: %d jobs, oldest waited %d ms, retries=%d, shard %d",
    b"critic score recomputed for item %d: %d of %d votes, weight %d",
    b"oracle-compatible dialect selected for tenant %d, pool size %d/%d, v%d",
    b"dead letter queue size %d, lock wait %d ms, owner thread %d, epoch %d",
    b"ERR_NONE returned by upstream %d after %d ms (attempt %d of %d)",
    b"connection %d returned to pool, idle=%d active=%d pending=%d",
    b"token refreshed for session s%d, expires in %d s, scope=%d, rev %d",
    b"flushed %d dirty pages to segment %d in %d us, queue depth %d",
    b"heartbeat from node-%d: load %d.%d, uptime %d s, dead-ends 0",
    b"user u%d logged in from 10.%d.%d.%d via sso, mfa=ok",
    b"batch %d committed: %d rows inserted, %d updated, 0 errs ignored",
    b"scheduled job nightly-report-%d started, next run in %d s (crit=%d)",
    b"ORA session %d reused, cursor cache %d/%d, parse calls %d",
]
_KW_MESSAGES = [
    b"%s while writing block %d to volume vol%d: disk full, retry %d",
    b"Unhandled %s in request handler %d, rolling back transaction %d",
    b"%s condition on shard %d: replica lag %d s exceeds limit",
    b"%s00060: deadlock detected while waiting for resource, sid %d serial %d",
    b"%s detected between tx %d and tx %d on table orders_%d, victim chosen",
    b"payment gateway returned %s code %d for invoice %d (attempt %d)",
    b"health check reported %s state for service svc-%d, %d of %d probes failed",
]
_KW_SLOTS = {  # which keyword fits which message
    0: ["Error", "Critical"], 1: ["Error", "Critical"], 2: ["Critical", "Error"],
    3: ["ORA-"], 4: ["Deadlock"], 5: ["Error", "ORA-"], 6: ["Critical", "Deadlock"],
}

# Non-ASCII text without keywords.
_INTL = [
    "用户 %d 的订单已处理，耗时 %d 毫秒，仓库 %d 号库存同步完成",
    "数据库连接池状态：活动 %d，空闲 %d，等待 %d，全部正常",
    "ログ出力: ジョブ %d が完了しました（所要時間 %d ミリ秒、再試行 %d 回）",
    "사용자 %d 로그인 성공, 세션 %d 생성됨, 만료 %d 초",
    "Заказ %d обработан за %d мс, клиент %d, склад №%d, статус: выполнено",
    "Соединение %d возвращено в пул, свободно %d, занято %d",
    "Η παραγγελία %d ολοκληρώθηκε σε %d ms, ΠΕΛΑΤΗΣ %d, ΑΠΟΘΗΚΗ Σ%d",
    "Ο διακομιστής %d απάντησε ΕΠΙΤΥΧΩΣ σε %d ms (προσπάθεια %d)",
    "Commande %d traitée en %d ms pour le client « Hélène Dupré », dépôt %d",
    "Überprüfung der Größe von Datei %d abgeschlossen: %d Bytes, Prüfsumme ÄÖÜ %d",
    "Sesión %d iniciada por José Muñoz desde Málaga, duración %d s, año %d",
    "Temperatur im Rechenzentrum %d: %d \u212a, Lüfter %d läuft normal",
    "İstanbul şubesi %d: işlem %d tamamlandı, ağ gecikmesi %d ms",
]
# Non-ASCII text around a keyword; {} takes the keyword in some letter case.
_INTL_KW = [
    "数据库错误 {} %d：无法写入表空间 %d，请检查磁盘",
    "Ошибка {}: не удалось записать блок %d на том %d, повтор %d",
    "Σφάλμα {} στον διακομιστή %d, κόμβος %d, ΣΥΝΔΕΣΗ ΑΠΕΤΥΧΕ",
    "Échec {} lors de l'écriture du bloc %d – réessai n°%d à %d h",
    "警告：检测到 {}，会话 %d 与会话 %d 互相等待 (%d)",
    "ジョブ %d で {} が発生しました。管理者に連絡してください %d",
]
# Letter-case variants a plain ASCII fold misses: the Kelvin sign folds to k,
# the dotted capital I to i (simple lowercase mappings).
_UNICODE_FOLDS = {"Deadlock": ["DEADLOC\u212a", "Deadloc\u212a"],
                  "Critical": ["CR\u0130T\u0130CAL", "Cr\u0130t\u0130cal"]}
_SPACES = ["\t", "  ", "\u3000", "\u00a0", "\u2003", " \r"]


# What operators list beside the usual four: error codes, exception names,
# system and library messages.
_KW100 = [  # 96, then the usual four
    "ORA-00600", "ORA-07445", "ORA-04031", "ORA-01555", "ORA-00257", "ORA-12541", "ORA-27101",
    "ORA-01653", "ORA-00054", "ORA-12170", "ORA-03113", "ORA-28000",
    "ECONNRESET", "ECONNREFUSED", "ETIMEDOUT", "EADDRINUSE", "ENOSPC", "EMFILE", "EHOSTUNREACH",
    "ENETUNREACH", "EACCES", "EPIPE",
    "OutOfMemoryError", "StackOverflowError", "NullPointerException", "ClassNotFoundException",
    "ConcurrentModificationException", "IllegalStateException", "IllegalArgumentException",
    "SocketTimeoutException", "ConnectException", "NoSuchMethodError", "ArrayIndexOutOfBoundsException",
    "NumberFormatException", "UnsupportedOperationException", "InterruptedException",
    "SQLSyntaxErrorException", "SQLTransientConnectionException", "DataIntegrityViolationException",
    "OptimisticLockException", "PessimisticLockException", "TransactionRequiredException",
    "KeyError", "ValueError", "TypeError", "ZeroDivisionError", "RecursionError", "MemoryError",
    "Traceback (most recent call last)", "UnicodeDecodeError",
    "Segmentation fault", "core dumped", "kernel panic", "Out of memory", "oom-killer",
    "Killed process", "Too many open files", "No space left on device", "Read-only file system",
    "Input/output error", "Connection refused", "Connection reset by peer", "Broken pipe",
    "Permission denied", "Access denied", "authentication failed", "login failed",
    "certificate has expired", "handshake_failure",
    "HTTP 500", "HTTP 502", "HTTP 503", "HTTP 504", "status=500", "status=503",
    "upstream timed out", "no live upstreams", "circuit breaker open", "rate limit exceeded",
    "quota exceeded", "replication lag", "split brain", "failover initiated", "checksum mismatch",
    "data corruption", "fsync failed", "WAL archive failed", "too many connections",
    "lock wait timeout", "duplicate key value", "violates foreign key", "could not serialize",
    "FATAL:", "PANIC:", "SEVERE", "EMERGENCY",
]
# A task line holds at most 65,535 bytes, so 10,000 keywords average under
# six bytes: short codes, as an operator's generated list of them would be.
TASK_LINE_LIMIT = 65535


def _kw10k():
    """10,000 keywords: two letters and three digits (QX417), SQL states
    (42P01, 57X0B), Oracle codes, hexadecimal codes and E-names; the usual
    four last."""
    rng = random.Random("brantle-bench-kw10k-keywords-v2")
    letters, digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "0123456789"
    out, seen = [], set(KEYWORDS)

    def add(n, draw):
        while n:
            k = draw()
            if k not in seen:
                seen.add(k)
                out.append(k)
                n -= 1
    add(4000, lambda: "".join(rng.choice(letters) for _ in range(2)) + "%03d" % rng.randrange(1000))
    add(3000, lambda: "%02d" % rng.randrange(100) + rng.choice(letters)
        + "".join(rng.choice(letters + digits) for _ in range(2)))
    add(1000, lambda: "ORA-%05d" % rng.randrange(100000))
    add(1000, lambda: "0x%04X" % rng.randrange(0x1000, 0x10000))
    add(10000 - len(KEYWORDS) - len(out), lambda: "E" + "".join(rng.choice(letters) for _ in range(4)))
    rng.shuffle(out)
    return out + KEYWORDS


# The long keyword: 4,095 a's and a b, written in mixed letter case.
LONG_KEYWORD_LEN = 4096
LONG_KEYWORD = "Aa" * (LONG_KEYWORD_LEN // 2 - 1) + "aB"
NONASCII_KEYWORDS = ["Ошибка", "错误", "严重", "Σφάλμα", "Error"]
_KEYWORD_CACHE = {}


def keywords(kind):
    """The keywords of a kind's task, in task order."""
    if kind not in _KEYWORD_CACHE:
        _KEYWORD_CACHE[kind] = {"kw100": lambda: _KW100 + KEYWORDS, "kw10k": _kw10k,
                                "longkw": lambda: [LONG_KEYWORD],
                                "nonascii": lambda: list(NONASCII_KEYWORDS)}.get(kind, lambda: list(KEYWORDS))()
    return _KEYWORD_CACHE[kind]


class _Holds:
    """Tells whether a text holds any of many keywords by their lowercase
    forms (the simple Unicode mapping), looking keywords up by their first
    characters instead of trying each; only used to keep keywords out of
    the lines that must not match."""

    def __init__(self, words):
        self.buckets = {}
        for w in words:
            low = expect.lower_form(w.encode())
            if low:
                self.buckets.setdefault(low[:4], []).append(low)
        for bucket in self.buckets.values():
            bucket.sort(key=len)  # "ora-" before its 3,000 longer codes
        self.keys = {}
        for p in self.buckets:
            self.keys.setdefault(len(p), set()).add(p)

    def __call__(self, text):
        low = expect.lower_form(text if isinstance(text, bytes) else text.encode())
        for n, keys in self.keys.items():
            for gram in {low[i:i + n] for i in range(len(low) - n + 1)} & keys:
                for w in self.buckets[gram]:
                    if w in low:
                        return True
        return False


def _random_case(rng, word):
    style = rng.random()
    if style < 0.35:
        return word
    if style < 0.55:
        return word.upper()
    if style < 0.75:
        return word.lower()
    return "".join(c.upper() if rng.random() < 0.5 else c.lower() for c in word)


def _fill(rng, template):
    n = template.count(b"%d") if isinstance(template, bytes) else template.count("%d")
    return template % tuple(rng.randrange(1, 99999) for _ in range(n))


def _fit(rng, body, lo, hi):
    """Pads or cuts an ASCII body so that a whole line lies in [lo, hi] bytes."""
    target = rng.randint(lo, hi) - 1  # the line feed
    while len(body) < target:
        body += b" k=%d" % rng.randrange(1000, 99999)
    return body[:target]


def _has_keyword(text):  # the usual four, ASCII case
    low = text.lower()
    return any(k.lower().encode() in low for k in KEYWORDS)


# Lines around a keyword of a long list.
_ANY_KW_MESSAGES = [
    b"%s raised in handler %d, request r%d aborted after %d ms",
    b"upstream reported %s for call %d (attempt %d of %d)",
    b"job nightly-%d failed: %s; next retry in %d s",
    b"caught %s on connection %d, closing socket fd=%d",
    b"replica %d: %s while applying batch %d, lag %d ms",
]
# Plain lines with a near miss: a keyword with its last character changed.
_NEAR_MESSAGES = [
    b"metric %s_total=%d over %d s, shard %d",
    b"retry policy for %s: max %d, backoff %d ms",
    b"dashboard panel '%s' refreshed in %d ms",
]
# Non-ASCII text with near misses of the non-ASCII keywords.
_INTL_NEAR = [
    "Проверка %d завершена: ошибок не найдено, записей %d, время %d мс",
    "ОШИБОК НЕТ: узел %d, диск %d, очередь %d",
    "检查完成：发现错字 %d 处，严格模式 %d，耗时 %d 毫秒",
    "任务 %d 已经严格按计划执行，错峰 %d 分钟",
    "Αριθμός σφαλμάτων: 0, έλεγχος %d, κόμβος %d",
    "ΑΡΙΘΜΟΣ ΣΦΑΛΜΑΤΩΝ %d ΣΤΟΝ ΚΟΜΒΟ %d",
]
_INTL_KW_ANY = [
    "数据库{}：无法写入表空间 %d，会话 %d",
    "任务 %d 报告{}，请检查节点 %d",
    "{}: не удалось записать блок %d на том %d, повтор %d",
    "Узел %d: {} репликации, задержка %d с",
    "{} στον διακομιστή %d, κόμβος %d, ΣΥΝΔΕΣΗ ΑΠΕΤΥΧΕ",
    "Ο κόμβος %d ανέφερε {} (%d)",
]


class _Pools:
    def __init__(self, rng, kind):
        if kind in SCALE_KINDS:
            self._scale(rng, kind)
            return
        self.plain = []
        while len(self.plain) < 20000:
            line = _fit(rng, b"%s [%s] %s - %s" % (
                rng.choice(_LEVELS),
                rng.choice(_THREADS).replace(b"%d", b"%d" % rng.randrange(1, 64)),
                rng.choice(_CLASSES), _fill(rng, rng.choice(_MESSAGES))), 100 - 24, 200 - 24)
            if not _has_keyword(line):
                self.plain.append(line)
        self.keyword = []
        for _ in range(8000):
            i = rng.randrange(len(_KW_MESSAGES))
            kw = _random_case(rng, rng.choice(_KW_SLOTS[i])).encode()
            level = rng.choice([b"ERROR", b"WARN ", b"INFO ", b"FATAL"])
            msg = _fill(rng, _KW_MESSAGES[i].replace(b"%s", kw, 1))
            cls = rng.choice(_CLASSES)
            line = b"%s [%s] %s - %s" % (level, b"main", cls, msg)
            if len(line) > 200 - 24 - 1:  # keep the keyword inside the cut
                line = line[:200 - 24 - 1]
            line = _fit(rng, line, max(100 - 24, len(line) + 1), 200 - 24)
            assert _has_keyword(line), line
            self.keyword.append(line)
        self.intl, self.intl_keyword = [], []
        if kind == "mixed":
            for _ in range(6000):
                text = _fill(rng, rng.choice(_INTL))
                self.intl.append(self._decorate(rng, text))
            for _ in range(3000):
                kw = rng.choice(KEYWORDS)
                variants = _UNICODE_FOLDS.get(kw)
                if variants and rng.random() < 0.3:
                    spelled = rng.choice(variants)
                else:
                    spelled = _random_case(rng, kw)
                text = _fill(rng, rng.choice(_INTL_KW).replace("{}", spelled))
                self.intl_keyword.append(self._decorate(rng, text))
            self._legacy(rng, KEYWORDS, junk_after_keyword=True)

    def _scale(self, rng, kind):
        """Pools of kw100, kw10k and nonascii: the lines of the classic kinds,
        kept free of the kind's keywords, with near misses and lines that
        hold the kind's keywords."""
        words = keywords(kind)
        holds = _Holds(words)
        extra = [w for w in words if w not in KEYWORDS]
        self.plain = []
        while len(self.plain) < 20000:
            msg = _fill(rng, rng.choice(_MESSAGES))
            if kind != "nonascii" and rng.random() < 0.1:
                w = rng.choice(extra).encode()
                near = w[:-1] + bytes([rng.choice(b"xyz0123456789") if w[-1:] != b"x" else 0x71])
                msg = _fill(rng, rng.choice(_NEAR_MESSAGES).replace(b"%s", near, 1))
            line = _fit(rng, b"%s [%s] %s - %s" % (
                rng.choice(_LEVELS),
                rng.choice(_THREADS).replace(b"%d", b"%d" % rng.randrange(1, 64)),
                rng.choice(_CLASSES), msg), 100 - 24, 200 - 24)
            if not holds(line):
                self.plain.append(line)
        self.keyword = []
        while len(self.keyword) < 8000:
            level = rng.choice([b"ERROR", b"WARN ", b"INFO ", b"FATAL"])
            if kind == "nonascii" or rng.random() < 0.25:
                i = rng.choice([0, 1, 2, 5]) if kind == "nonascii" else rng.randrange(len(_KW_MESSAGES))
                kw = b"Error" if kind == "nonascii" else rng.choice(_KW_SLOTS[i]).encode()
                msg = _fill(rng, _KW_MESSAGES[i].replace(b"%s", _random_case(rng, kw.decode()).encode(), 1))
            else:
                kw = _random_case(rng, rng.choice(extra)).encode()
                msg = _fill(rng, rng.choice(_ANY_KW_MESSAGES).replace(b"%s", kw, 1))
            line = b"%s [%s] %s - %s" % (level, b"main", rng.choice(_CLASSES), msg)
            line = _fit(rng, line, max(100 - 24, len(line) + 1), max(200 - 24, len(line) + 1))
            if holds(line):
                self.keyword.append(line)
        self.intl, self.intl_keyword = [], []
        if kind != "nonascii":
            return
        while len(self.intl) < 6000:
            text = _fill(rng, rng.choice(_INTL + _INTL_NEAR))
            if not holds(text):
                self.intl.append(self._decorate(rng, text))
        for _ in range(3000):
            spelled = _random_case(rng, rng.choice(NONASCII_KEYWORDS[:4]))
            text = _fill(rng, rng.choice(_INTL_KW_ANY).replace("{}", spelled))
            assert holds(text), text
            self.intl_keyword.append(self._decorate(rng, text))
        self._legacy(rng, NONASCII_KEYWORDS, junk_after_keyword=False)

    def _legacy(self, rng, words, junk_after_keyword):
        """Lines with bytes that are not UTF-8 (a legacy double-byte encoding,
        a stray Latin-1 byte), with and without one of words."""
        for _ in range(200):
            junk = bytes(rng.choice([0xb4, 0xed, 0xce, 0xf3, 0xff, 0xc3, 0xe9, 0x85, 0xa0])
                         for _ in range(rng.randrange(1, 6)))
            self.intl.append(b"WARN [legacy] " + junk + b" payload %d dropped" % rng.randrange(99999) + junk)
            kw = _random_case(rng, rng.choice(words)).encode()
            self.intl_keyword.append(b"WARN [legacy] " + junk + b" " + kw + b" in record %d" % rng.randrange(99999)
                                     + (junk if junk_after_keyword else b""))

    @staticmethod
    def _decorate(rng, text):
        """Adds white space around some lines: trimming must remove it."""
        r = rng.random()
        if r < 0.05:
            text = rng.choice(_SPACES) + text
        elif r < 0.10:
            text = text + rng.choice(_SPACES)
        return text.encode()


def _stamp(n):
    """A time stamp that runs on by one millisecond per line."""
    s, ms = divmod(n, 1000)
    m, s = divmod(s, 60)
    h, m = divmod(m, 60)
    return b"2024-03-15 %02d:%02d:%02d.%03d " % (h % 24, m, s, ms)


def encode_utf16(src, dst, block_size=8 << 20):
    """Writes the UTF-8 text of file `src` to `dst` as UTF-16LE behind the
    byte-order mark FF FE. The text must be valid UTF-8."""
    decoder = codecs.getincrementaldecoder("utf-8")("strict")
    tmp = dst + ".tmp"
    with open(src, "rb") as s, open(tmp, "wb") as out:
        out.write(codecs.BOM_UTF16_LE)
        for block in iter(lambda: s.read(block_size), b""):
            out.write(decoder.decode(block).encode("utf-16-le"))
        out.write(decoder.decode(b"", final=True).encode("utf-16-le"))
    os.replace(tmp, dst)


def generate(kind, path, size):
    """Writes corpus `kind` of about `size` bytes (whole lines) to `path`;
    for an encoded kind, `size` is that of its UTF-8 text."""
    if kind not in KINDS:
        raise ValueError(kind)
    if kind in ENCODED_KINDS:
        twin = path + ".utf8.tmp"
        generate(ENCODED_KINDS[kind], twin, size)
        try:
            encode_utf16(twin, path)
        finally:
            os.unlink(twin)
        return
    rng = random.Random("brantle-bench-%s-v%d" % (kind, VERSIONS[kind]))
    if kind == "longkw":
        return _generate_longkw(rng, path, size)
    pools = _Pools(rng, kind)
    p_kw = {"ascii": 0.001, "dense": 0.05, "mixed": 0.01, "long": 0.001,
            "kw100": 0.001, "kw10k": 0.001, "nonascii": 0.01}[kind]
    p_intl = 0.30 if kind in ("mixed", "nonascii") else 0.0
    long_budget = size // 2 if kind == "long" else 0
    sentinel = (_stamp(0) + b"FATAL [main] bench.End - Deadlock sentinel: the last line of the "
                b"corpus, written so that its record marks the end of the scan\n")
    if kind == "nonascii":
        sentinel = sentinel.replace(b"Deadlock", "错误".encode())
    body = size - len(sentinel)
    written, n = 0, 0
    # About 1 MiB of ordinary lines per block: in the long corpus each block
    # is followed by one long line, so that half of the bytes are long lines.
    block_lines = 7000
    tmp = path + ".tmp"
    with open(tmp, "wb", buffering=0) as out:
        while written < body:
            cats = rng.choices((0, 1, 2, 3), cum_weights=(
                (1 - p_kw) * (1 - p_intl), 1 - p_kw, 1 - p_kw * 0.4 * (p_intl > 0), 1),
                k=block_lines)
            lines = []
            plain, keyword, intl, intl_kw = pools.plain, pools.keyword, pools.intl, pools.intl_keyword
            for c in cats:
                if c == 0:
                    src = plain
                elif c == 1:
                    src = intl
                elif c == 2:
                    src = keyword
                else:
                    src = intl_kw or keyword
                lines.append(_stamp(n) + src[rng.randrange(len(src))] + b"\n")
                n += 1
            chunk = b"".join(lines)
            if long_budget > 0:
                chunk += _long_line(rng, pools)
                long_budget -= LONG_LINE
            if written + len(chunk) > body:
                cut = chunk.rfind(b"\n", 0, body - written)
                chunk = chunk[:cut + 1] if cut >= 0 else b""
                if not chunk:
                    break
            out.write(chunk)
            written += len(chunk)
        out.write(sentinel)
    os.replace(tmp, path)


LONGKW_LINE = 64 << 10


def _generate_longkw(rng, path, size):
    """64 KiB lines (line feed included) of a and A in random case. A third
    are a's only; the others are broken by a b (or B) after every run of
    2,048 to 4,094 a's, or by an x after any run; one line in 16 has one run
    of 4,095 to 6,000 a's before a b: it holds the keyword. The last line
    is such a line."""
    case = bytes(b"aA"[i & 1] for i in range(256))
    lines = max(size // LONGKW_LINE, 1)
    tmp = path + ".tmp"
    with open(tmp, "wb") as out:
        for n in range(lines):
            line = bytearray(rng.randbytes(LONGKW_LINE - 1).translate(case))
            match = n == lines - 1 or rng.random() < 1 / 16
            style = rng.random()
            if match or style >= 1 / 3:
                at = rng.randrange(0, 2048)
                hit = rng.randrange(0, LONGKW_LINE - 8192) if match else -1
                while at < len(line):
                    if hit >= 0 and at >= hit:
                        at += rng.randint(LONG_KEYWORD_LEN - 1, 6000)
                        if at < len(line):
                            line[at] = rng.choice(b"bB")
                        hit = -1
                    elif rng.random() < 0.8:
                        at += rng.randint(2048, LONG_KEYWORD_LEN - 2)
                        if at < len(line):
                            line[at] = rng.choice(b"bB")
                    else:
                        at += rng.randint(1, 8000)
                        if at < len(line):
                            line[at] = ord("x")
                    at += 1
            out.write(bytes(line) + b"\n")
    os.replace(tmp, path)


def _long_line(rng, pools):
    """A 1 MiB line (line feed included) of joined log text; a third end in a keyword."""
    parts, total = [], 0
    tail = b""
    if rng.random() < 1 / 3:
        tail = b" ... " + _random_case(rng, rng.choice(KEYWORDS)).encode()
    want = LONG_LINE - 1 - len(tail)
    while total < want:
        piece = pools.plain[rng.randrange(len(pools.plain))]
        parts.append(piece)
        total += len(piece) + 1
    line = b" ".join(parts)[:want]
    return line + tail + b"\n"


def main(argv):
    if len(argv) != 4 or argv[1] not in KINDS:
        print("usage: corpus.py {%s} OUT SIZE_MIB" % "|".join(KINDS), file=sys.stderr)
        return 2
    generate(argv[1], argv[2], int(float(argv[3]) * (1 << 20)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
