// Installed before the page loads: a recording stand-in for WebCodecs'
// VideoDecoder. It keeps every configure, decode and close, lets the test set
// the queue length it reports and raise an error, and answers each decoded
// chunk with a real VideoFrame of one flat colour (so painting shows), whose
// closing it counts, and can say that it supports no codec. It also records the options of every 2D context asked for.
(() => {
  const rec = {
    decoders: [],
    frames: { made: 0, closed: 0 },
    contexts: [],
    queueSize: 0,
    autoOutput: true,
    colour: "rgb(200, 30, 60)",
  };
  window.__FAKE_DECODER__ = rec;

  // A clock the test can hold still (rec.clock = ms) for the input rate rules.
  const realNow = performance.now.bind(performance);
  rec.clock = null;
  performance.now = () => (rec.clock === null ? realNow() : rec.clock);

  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (type, options) {
    if (this.dataset.testid === "screen-canvas") rec.contexts.push({ type, options: options ?? null });
    return getContext.call(this, type, options);
  };

  function frame(timestamp) {
    const c = new OffscreenCanvas(16, 16);
    const g = c.getContext("2d");
    g.fillStyle = rec.colour;
    g.fillRect(0, 0, 16, 16);
    const f = new VideoFrame(c, { timestamp });
    rec.frames.made++;
    const close = f.close.bind(f);
    let closed = false;
    f.close = () => {
      if (!closed) rec.frames.closed++;
      closed = true;
      close();
    };
    return f;
  }

  class FakeVideoDecoder {
    constructor(init) {
      this.init = init;
      this.state = "unconfigured";
      this.log = { index: rec.decoders.length, configs: [], chunks: [], closed: false };
      rec.decoders.push(this.log);
    }
    // rec.unsupported: the engine has no decoder for any codec.
    static isConfigSupported(config) {
      return Promise.resolve({ supported: !rec.unsupported, config });
    }
    get decodeQueueSize() {
      return rec.queueSize;
    }
    configure(config) {
      if (this.state === "closed") throw new DOMException("closed", "InvalidStateError");
      this.log.configs.push({ codec: config.codec, optimizeForLatency: config.optimizeForLatency });
      this.state = "configured";
    }
    decode(chunk) {
      if (this.state !== "configured") throw new DOMException("not configured", "InvalidStateError");
      const data = new Uint8Array(chunk.byteLength);
      chunk.copyTo(data);
      this.log.chunks.push({ type: chunk.type, timestamp: chunk.timestamp, data: Array.from(data) });
      if (rec.autoOutput) {
        const ts = chunk.timestamp;
        setTimeout(() => {
          if (this.state === "configured") this.init.output(frame(ts));
        }, 0);
      }
    }
    close() {
      this.state = "closed";
      this.log.closed = true;
    }
    fail(message) {
      this.state = "closed";
      this.log.closed = true;
      this.init.error(new DOMException(message, "EncodingError"));
    }
  }
  rec.fail = (message) => {
    const open = rec.instances.filter((d) => d.state !== "closed");
    open.at(-1)?.fail(message);
  };
  rec.instances = [];
  window.VideoDecoder = class extends FakeVideoDecoder {
    constructor(init) {
      super(init);
      rec.instances.push(this);
    }
  };
})();
