/* The floor of a scan under the mandated reading: read a file through a
 * 4096-byte buffer and find every line feed, nothing else.
 *
 * With RECORDS and LINES it is also the floor of reporting: lines that go
 * on past a buffer are kept until they end, and of the file's LINES lines,
 * RECORDS evenly spread ones are reported the way every match must be: one
 * write of a console line to console.out (a file, as in the benchmark),
 * then "alerts.log" opened for appending, one write of the time-stamped
 * record, closed. Finding the keywords is left out.
 *
 * usage: read_floor FILE [RECORDS LINES]   (prints the number of line feeds)
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static int console = -1;

/* Reports the line made of head (a part kept from earlier buffers) and
 * [line, line + len). */
static void report(const char *head, size_t head_len, const char *line, size_t len) {
    static time_t last_sec = -1;
    static char stamp[16];
    struct iovec out[4] = {{"[Bench] Found keyword (Error) in line: ", 39},
                           {(void *)head, head_len}, {(void *)line, len}, {"\n", 1}};
    if (writev(console, out, 4) < 0)
        exit(1);
    int fd = open("alerts.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        exit(1);
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec != last_sec) {
        struct tm tm;
        localtime_r(&ts.tv_sec, &tm);
        strftime(stamp, sizeof stamp, "[%H:%M:%S] ", &tm);
        last_sec = ts.tv_sec;
    }
    struct iovec rec[5] = {{stamp, 11}, {"[Bench] (Error) ", 16}, {(void *)head, head_len},
                           {(void *)line, len}, {"\n", 1}};
    if (writev(fd, rec, 5) < 0)
        exit(1);
    close(fd);
}

int main(int argc, char **argv) {
    if (argc != 2 && argc != 4) {
        fprintf(stderr, "usage: read_floor FILE [RECORDS LINES]\n");
        return 2;
    }
    long records = argc == 4 ? atol(argv[2]) : 0, total = argc == 4 ? atol(argv[3]) : 1;
    if (records > 0) {
        console = open("console.out", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        unlink("alerts.log");
        if (console < 0 || total <= 0)
            return 1;
    }
    int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    char buf[4096];
    char *pend = NULL;        /* with records: the part of a line read so far */
    size_t pend_len = 0, pend_cap = 0;
    long lines = 0;
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        const char *p = buf, *end = buf + n, *nl;
        while ((nl = memchr(p, '\n', (size_t)(end - p))) != NULL) {
            lines++;
            /* Line i is reported when i * RECORDS / LINES passes a whole
             * number. */
            if (records > 0) {
                if ((lines * records) / total != ((lines - 1) * records) / total)
                    report(pend, pend_len, p, (size_t)(nl - p));
                pend_len = 0;
            }
            p = nl + 1;
        }
        /* A line that goes on in the next buffer is kept, as it must be by
         * a reader that reports lines whole. */
        if (records > 0 && p < end) {
            size_t more = (size_t)(end - p);
            if (pend_len + more > pend_cap) {
                pend_cap = (pend_len + more) * 2;
                pend = realloc(pend, pend_cap);
                if (!pend)
                    return 1;
            }
            memcpy(pend + pend_len, p, more);
            pend_len += more;
        }
    }
    free(pend);
    close(fd);
    if (console >= 0)
        close(console);
    printf("%ld\n", lines);
    return 0;
}
