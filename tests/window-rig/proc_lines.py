"""Standard output of a simulated peer or the application, read line by line."""

import queue
import threading
import time


class Lines:
    """A process's standard output, line by line, read on a thread; every
    line is kept so later waits can look back."""

    def __init__(self, stream):
        self.all = []
        self.q = queue.Queue()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.q.put(line.rstrip("\n"))
        self.q.put(None)

    def _pump(self, timeout):
        try:
            line = self.q.get(timeout=timeout)
        except queue.Empty:
            return True
        if line is None:
            self.q.put(None)
            return False
        self.all.append(line)
        return True

    def wait_for(self, pred, timeout):
        """The first line so far or to come for which pred holds."""
        deadline = time.monotonic() + timeout
        seen = 0
        while True:
            for line in self.all[seen:]:
                if pred(line):
                    return line
            seen = len(self.all)
            left = deadline - time.monotonic()
            if left <= 0 or not self._pump(min(left, 0.1)):
                for line in self.all[seen:]:
                    if pred(line):
                        return line
                return None

    def drain(self):
        while not self.q.empty():
            if not self._pump(0):
                break
        return list(self.all)
