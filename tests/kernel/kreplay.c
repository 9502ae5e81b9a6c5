/* The guest's helper for the crash states, built static so that the initramfs needs no C
 * library:
 *
 *   kreplay state BASE LOG DEVICE N [I...]
 *       writes BASE to DEVICE, then the first N writes of LOG in order, then writes I... (their
 *       indices among the log's writes), as the disk could hold them after a pulled stick;
 *   kreplay records LIST
 *       prints "STATE NUMBER PATH" for each song of a song list (separators as stored).
 *
 * LOG is the block recorder's: 'W' u64 offset, u32 length, data; 'F' for a flush.
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static unsigned char *slurp(const char *path, size_t *size) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        perror(path);
        exit(2);
    }
    off_t end = lseek(fd, 0, SEEK_END);
    lseek(fd, 0, SEEK_SET);
    unsigned char *data = malloc(end > 0 ? (size_t)end : 1);
    size_t got = 0;
    while (got < (size_t)end) {
        ssize_t n = read(fd, data + got, (size_t)end - got);
        if (n <= 0) {
            perror(path);
            exit(2);
        }
        got += (size_t)n;
    }
    close(fd);
    *size = got;
    return data;
}

static void put(int fd, const unsigned char *data, size_t length, uint64_t offset) {
    while (length > 0) {
        ssize_t n = pwrite(fd, data, length, (off_t)offset);
        if (n <= 0) {
            perror("pwrite");
            exit(2);
        }
        data += n;
        length -= (size_t)n;
        offset += (uint64_t)n;
    }
}

static int state(int argc, char **argv) {
    size_t base_size, log_size;
    unsigned char *base = slurp(argv[2], &base_size);
    unsigned char *log = slurp(argv[3], &log_size);
    int out = open(argv[4], O_WRONLY);
    if (out < 0) {
        perror(argv[4]);
        return 2;
    }
    put(out, base, base_size, 0);
    /* The writes' places in the log. */
    size_t count = 0, capacity = 1024;
    size_t *at = malloc(capacity * sizeof *at);
    for (size_t i = 0; i < log_size;) {
        if (log[i] == 'F') {
            ++i;
            continue;
        }
        if (log[i] != 'W' || i + 13 > log_size) {
            fprintf(stderr, "log damaged at %zu\n", i);
            return 2;
        }
        uint32_t length;
        memcpy(&length, log + i + 9, 4);
        if (count == capacity) {
            capacity *= 2;
            at = realloc(at, capacity * sizeof *at);
        }
        at[count++] = i;
        i += 13 + length;
    }
    size_t n = strtoul(argv[5], NULL, 10);
    for (size_t k = 0; k < n + (size_t)(argc - 6); ++k) {
        size_t index = k < n ? k : strtoul(argv[6 + (k - n)], NULL, 10);
        if (index >= count) {
            fprintf(stderr, "no write %zu\n", index);
            return 2;
        }
        uint64_t offset;
        uint32_t length;
        memcpy(&offset, log + at[index] + 1, 8);
        memcpy(&length, log + at[index] + 9, 4);
        put(out, log + at[index] + 13, length, offset);
    }
    if (fsync(out) != 0) {
        perror("fsync");
        return 2;
    }
    close(out);
    return 0;
}

static int records(const char *path) {
    size_t size;
    unsigned char *list = slurp(path, &size);
    for (size_t i = 0; i + 268 <= size; i += 268) {
        char name[261];
        memcpy(name, list + i + 4, 260);
        name[260] = 0;
        if (name[0] == 0) {
            break;
        }
        printf("%u %u %s\n", list[i] | list[i + 1] << 8, list[i + 2] | list[i + 3] << 8, name);
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc >= 6 && strcmp(argv[1], "state") == 0) {
        return state(argc, argv);
    }
    if (argc == 3 && strcmp(argv[1], "records") == 0) {
        return records(argv[2]);
    }
    fprintf(stderr, "usage: kreplay state BASE LOG DEVICE N [I...] | records LIST\n");
    return 2;
}
