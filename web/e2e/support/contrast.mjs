// What a text looks like on the page, measured from its computed styles: the
// colour of its glyphs and of what lies under them, each as painted through
// the backgrounds and opacities of its ancestors, and the contrast ratio of
// the two (WCAG 2).

/**
 * In the page: {text, background, ratio} of the element `el`'s text, the
 * colours as [r, g, b] (0..255) and the text's own computed colour as `own`.
 * Walks the element's ancestors only, so it suits texts whose ancestors are
 * what is painted under them (no element of another branch overlaps them).
 */
export function measureText(el) {
  const parse = (css) => {
    const m = /rgba?\(([^)]+)\)/.exec(css);
    if (!m) return [0, 0, 0, 0];
    const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  };
  const over = (top, bottom, alpha = top[3]) => [0, 1, 2].map((i) => top[i] * alpha + bottom[i] * (1 - alpha));
  const chain = [];
  for (let e = el; e; e = e.parentElement) chain.unshift(e);
  // The window's own white under the root.
  const paint = (withText) => {
    const step = (i, below) => {
      const style = getComputedStyle(chain[i]);
      let inside = over(parse(style.backgroundColor), below);
      if (i === chain.length - 1) {
        if (withText) inside = over(parse(style.color), inside);
      } else inside = step(i + 1, inside);
      return over(inside, below, Number(style.opacity));
    };
    return step(0, [255, 255, 255]);
  };
  const luminance = (rgb) => {
    const [r, g, b] = rgb.map((v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const text = paint(true);
  const background = paint(false);
  const [a, b] = [luminance(text), luminance(background)].sort((x, y) => y - x);
  const round = (rgb) => rgb.map((v) => Math.round(v));
  return {
    own: getComputedStyle(el).color,
    ownBackground: getComputedStyle(el).backgroundColor,
    text: round(text),
    background: round(background),
    ratio: (a + 0.05) / (b + 0.05),
  };
}
