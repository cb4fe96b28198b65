# romstitch against the same image put together with dd.
mkdir -p "$results/rom"
head -c 3000 /dev/urandom > "$results/rom/bl0"
head -c 4000 /dev/urandom > "$results/rom/bl1"
head -c 200000 /dev/urandom > "$results/rom/bl2"
head -c 262144 /dev/zero | tr '\0' '\377' > "$results/rom/blank"
compare "romstitch 256 KiB image" \
    "$native/romstitch/romstitch $results/rom/out $results/rom/bl0 $results/rom/bl1 $results/rom/bl2" \
    "sh -c 'cd $results/rom && cp blank ref && dd if=bl0 of=ref conv=notrunc status=none && dd if=bl1 of=ref bs=4096 seek=1 conv=notrunc status=none && dd if=bl2 of=ref bs=4096 seek=2 conv=notrunc status=none'"
