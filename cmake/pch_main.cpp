// The program the test programs' shared precompiled header is built with; it does nothing.
int main() {
    return 0;
}
