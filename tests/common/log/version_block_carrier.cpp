// A program that is never run: the tests read the version block of its file.
int main()
{
    return 0;
}
