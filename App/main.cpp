// The client's entry point. Until the application shell exists it reports what it starts.
#include <cstdio>

int main(int argc, char** argv) {
    std::printf("huxlo: starting\n");
    std::printf("huxlo: nothing more is built yet\n");
    return 0;
}
