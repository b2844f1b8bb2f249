/* The task of the Windows benchmark: a program that does nothing and ends with 0. With the
 * argument "hold" it first waits for the end of its standard input: the benchmark keeps one such
 * process alive so that every measured process joins a running Wine session. With "sleep MS" it
 * first sleeps MS milliseconds: a task that mostly waits. */
#include <stdlib.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "hold") == 0) {
        char buffer[64];
        DWORD got;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, NULL) && got > 0) {
        }
    }
    if (argc > 2 && strcmp(argv[1], "sleep") == 0)
        Sleep((DWORD)strtoul(argv[2], NULL, 10));
    return 0;
}
