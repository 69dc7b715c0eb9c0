"""Two network namespaces joined by a veth pair, the program on one side and units on the other,
each with multicast routed over the link. Names carry a tag so parallel tests never collide."""
import subprocess


def sh(*cmd, check=True):
    return subprocess.run(list(cmd), check=check, capture_output=True, text=True)


class NetnsPair:
    def __init__(self, prefix, tag, subnet):
        self.app_ns, self.unit_ns = f"{prefix}_app{tag}", f"{prefix}_unit{tag}"
        self.veth_app, self.veth_unit = f"{prefix}{tag}a", f"{prefix}{tag}u"
        self.app_ip, self.unit_ip = f"{subnet}.1", f"{subnet}.2"

    def setup(self):
        sh("ip", "netns", "add", self.app_ns)
        sh("ip", "netns", "add", self.unit_ns)
        sh("ip", "link", "add", self.veth_app, "type", "veth", "peer", "name", self.veth_unit)
        sh("ip", "link", "set", self.veth_app, "netns", self.app_ns)
        sh("ip", "link", "set", self.veth_unit, "netns", self.unit_ns)
        for ns, dev, ip in ((self.app_ns, self.veth_app, self.app_ip), (self.unit_ns, self.veth_unit, self.unit_ip)):
            sh("ip", "-n", ns, "addr", "add", f"{ip}/24", "dev", dev)
            sh("ip", "-n", ns, "link", "set", "lo", "up")
            sh("ip", "-n", ns, "link", "set", dev, "up")
            sh("ip", "-n", ns, "route", "add", "224.0.0.0/4", "dev", dev)

    def cleanup(self):
        # Deleting a namespace removes its end of the veth pair, and with it the other end.
        sh("ip", "netns", "del", self.app_ns, check=False)
        sh("ip", "netns", "del", self.unit_ns, check=False)
