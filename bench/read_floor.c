/* The floor of a scan under the mandated reading: read a file through a
 * 4096-byte buffer and find every line feed, nothing else.
 *
 * With RECORDS and LINES it is also the floor of reporting: of the file's
 * LINES lines, RECORDS evenly spread ones are reported the way every match
 * must be: one write of a console line to console.out (a file, as in the
 * benchmark), then "alerts.log" opened for appending, one write of the
 * time-stamped record, closed. Finding the keywords is left out.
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

static void report(const char *line, size_t len) {
    static time_t last_sec = -1;
    static char stamp[16];
    struct iovec out[3] = {{"[Bench] Found keyword (Error) in line: ", 39}, {(void *)line, len}, {"\n", 1}};
    if (writev(console, out, 3) < 0)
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
    struct iovec rec[4] = {{stamp, 11}, {"[Bench] (Error) ", 16}, {(void *)line, len}, {"\n", 1}};
    if (writev(fd, rec, 4) < 0)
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
    long lines = 0, owed = 0;  /* records due but not yet written */
    int clean = 1;             /* the buffer begins at the start of a line */
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        const char *p = buf, *end = buf + n, *nl;
        while ((nl = memchr(p, '\n', (size_t)(end - p))) != NULL) {
            lines++;
            /* Line i is due when i * RECORDS / LINES passes a whole number;
             * a due line that began in an earlier buffer is made up for by
             * the next whole one. */
            if (records > 0) {
                owed += (lines * records) / total - ((lines - 1) * records) / total;
                if (owed > 0 && (p != buf || clean)) {
                    report(p, (size_t)(nl - p));
                    owed--;
                }
            }
            p = nl + 1;
        }
        clean = buf[n - 1] == '\n';
    }
    close(fd);
    if (console >= 0)
        close(console);
    printf("%ld\n", lines);
    return 0;
}
