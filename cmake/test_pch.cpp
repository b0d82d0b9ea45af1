// The program that the test programs' precompiled header is built for; it is never run.
int main() { return 0; }
