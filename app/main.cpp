// Entry point of the logger process (replaced by the start-up sequence).
int main() { return 0; }
