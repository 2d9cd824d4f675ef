// A program that does nothing: what starting any program costs on this machine, the floor
// under the tools the sensor refresh starts.
int main() {
    return 0;
}
