// The program that each engine folder links with the layers below it
// (CMakeLists.txt): linking fails when the folder calls a function that only
// a higher layer, or another folder of its own layer, defines. It is never
// run.
int main()
{
    return 0;
}
