import { ThemeProvider } from "@mui/material/styles";
import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { buildTheme } from "@/lib/theme/build-theme";
import { initialSettings } from "@/lib/ui-settings";
import { UploadProgressDialog } from "./upload-progress-dialog";

describe("UploadProgressDialog", () => {
  it("keeps the last percent and name while it closes, and starts the next upload afresh", () => {
    const theme = buildTheme(initialSettings);
    const at = (percent: number | null, fileName: string) => (
      <ThemeProvider theme={theme}>
        <UploadProgressDialog percent={percent} fileName={fileName} />
      </ThemeProvider>
    );
    const { rerender } = render(at(40, "logo.png"));
    expect(screen.getByTestId("upload-percent")).toHaveTextContent("40%");
    rerender(at(100, "logo.png"));
    // Done: the dialog fades out showing what it last showed, not 0 %.
    rerender(at(null, ""));
    expect(screen.getByTestId("upload-percent")).toHaveTextContent("100%");
    expect(screen.getByTestId("upload-file-name")).toHaveTextContent("logo.png");
    rerender(at(3, "next.png"));
    expect(screen.getByTestId("upload-percent")).toHaveTextContent("3%");
    expect(screen.getByTestId("upload-file-name")).toHaveTextContent("next.png");
  });
});
