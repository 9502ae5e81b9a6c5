#!/bin/busybox sh
# The guest's init: loads the modules, mounts the tools disk and runs the script the host put
# there, then powers off. Everything it reports goes to the serial console, each line of it
# starting with "@@ " so that the host can tell it from the kernel's own messages.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
while read -r module; do
    insmod "/modules/$module" || echo "@@ fail insmod $module"
done </modules/order
# The disks appear as the virtio driver finds them; wait for the tools disk.
for _ in 1 2 3 4 5 6 7 8 9 10; do
    [ -b /dev/vda ] && break
    sleep 0.2
done
mkdir -p /opt
if ! mount -t ext4 -o ro /dev/vda /opt; then
    echo "@@ fail mount tools disk"
    poweroff -f
fi
echo "@@ booted $(cut -d' ' -f1 /proc/uptime)"
sh /opt/guest.sh
echo "@@ done $(cut -d' ' -f1 /proc/uptime)"
sync
poweroff -f
