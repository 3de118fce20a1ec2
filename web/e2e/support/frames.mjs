/** Resolves after the page has drawn `count` animation frames. */
export function frames(page, count) {
  return page.evaluate(
    (n) =>
      new Promise((resolve) => {
        let seen = 0;
        const step = () => (++seen >= n ? resolve() : requestAnimationFrame(step));
        requestAnimationFrame(step);
      }),
    count,
  );
}
