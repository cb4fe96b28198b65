// true and false: succeed and fail, ignoring every argument.
int true_main(int, char **)
{
    return 0;
}

int false_main(int, char **)
{
    return 1;
}
