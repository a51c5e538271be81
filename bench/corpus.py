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

The last line of every corpus holds a keyword, so a reader's last record
marks the end of its work.
"""

import os
import random
import sys

KEYWORDS = ["Error", "Critical", "ORA-", "Deadlock"]
KINDS = ("ascii", "dense", "mixed", "long")
GENERATOR_VERSION = 3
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


def _has_keyword(text):
    low = text.lower()
    return any(k.lower().encode() in low for k in KEYWORDS)


class _Pools:
    def __init__(self, rng, kind):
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
            # Bytes that are not UTF-8 (a legacy double-byte encoding, a stray
            # Latin-1 byte), with and without a keyword.
            for _ in range(200):
                junk = bytes(rng.choice([0xb4, 0xed, 0xce, 0xf3, 0xff, 0xc3, 0xe9, 0x85, 0xa0])
                             for _ in range(rng.randrange(1, 6)))
                self.intl.append(b"WARN [legacy] " + junk + b" payload %d dropped" % rng.randrange(99999) + junk)
                kw = _random_case(rng, rng.choice(KEYWORDS)).encode()
                self.intl_keyword.append(b"WARN [legacy] " + junk + b" " + kw + b" in record %d" % rng.randrange(99999) + junk)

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


def generate(kind, path, size):
    """Writes corpus `kind` of about `size` bytes (whole lines) to `path`."""
    if kind not in KINDS:
        raise ValueError(kind)
    rng = random.Random("brantle-bench-%s-v%d" % (kind, GENERATOR_VERSION))
    pools = _Pools(rng, kind)
    p_kw = {"ascii": 0.001, "dense": 0.05, "mixed": 0.01, "long": 0.001}[kind]
    p_intl = 0.30 if kind == "mixed" else 0.0
    long_budget = size // 2 if kind == "long" else 0
    sentinel = (_stamp(0) + b"FATAL [main] bench.End - Deadlock sentinel: the last line of the "
                b"corpus, written so that its record marks the end of the scan\n")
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
