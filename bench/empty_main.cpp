// The benchmark's empty program: its run is the start and end of a process alone, linked as the
// program is, which the fixed cost of a run is shown beside.
int main() {}
