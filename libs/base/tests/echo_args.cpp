// Writes its argument vector, one argument a line, to the file named by its first argument.
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    FILE *f = fopen(argv[1], "w");
    if (!f)
        return 3;
    for (int i = 2; i < argc; i++)
        fprintf(f, "%s\n", argv[i]);
    fclose(f);
    return 7;
}
