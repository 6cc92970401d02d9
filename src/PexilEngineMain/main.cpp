#include <cstdio>

int main()
{
    std::fputs("PexilEngine: the engine's start-up is not built yet; nothing to run.\n", stderr);
    return 1;
}
