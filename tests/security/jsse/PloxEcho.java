// A JSSE client for the SSL socket library's echo test: it connects over
// SSL 3.0 with one cipher suite, trusting one certificate, writes COUNT
// bytes of a fixed pattern from a thread of its own while it reads the echo
// back, compares, and prints "echoed N suite NAME" (or "mismatch at N").
// With KEY.pem and CERT.der it presents that certificate when asked.
//
//   PloxEcho PORT TRUST.der SUITE COUNT [KEY.pem CERT.der]
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.charset.StandardCharsets;
import java.nio.file.Paths;
import java.security.KeyFactory;
import java.security.KeyStore;
import java.security.cert.Certificate;
import java.security.cert.CertificateFactory;
import java.security.spec.PKCS8EncodedKeySpec;
import java.util.Base64;
import javax.net.ssl.KeyManagerFactory;
import javax.net.ssl.SSLContext;
import javax.net.ssl.SSLSocket;
import javax.net.ssl.TrustManagerFactory;

public final class PloxEcho {
  private static byte pattern(int i) {
    return (byte) ((i * 31 + (i >>> 8) * 7) & 0xFF);
  }

  private static Certificate certificate(String path) throws Exception {
    return CertificateFactory.getInstance("X.509").generateCertificate(Files.newInputStream(Paths.get(path)));
  }

  private static KeyManagerFactory keys(String keyPem, String certDer) throws Exception {
    String pem = new String(Files.readAllBytes(Paths.get(keyPem)), StandardCharsets.US_ASCII);
    String body = pem.replaceAll("-----[A-Z ]+-----", "").replaceAll("\\s", "");
    KeyStore ks = KeyStore.getInstance("PKCS12");
    ks.load(null, null);
    char[] storePassword = "echo".toCharArray();
    ks.setKeyEntry("own", KeyFactory.getInstance("RSA")
        .generatePrivate(new PKCS8EncodedKeySpec(Base64.getDecoder().decode(body))), storePassword,
        new Certificate[] {certificate(certDer)});
    KeyManagerFactory kmf = KeyManagerFactory.getInstance(KeyManagerFactory.getDefaultAlgorithm());
    kmf.init(ks, storePassword);
    return kmf;
  }

  public static void main(String[] args) throws Exception {
    int port = Integer.parseInt(args[0]);
    String suite = args[2];
    int count = Integer.parseInt(args[3]);
    KeyStore ts = KeyStore.getInstance("PKCS12");
    ts.load(null, null);
    ts.setCertificateEntry("peer", certificate(args[1]));
    TrustManagerFactory tmf = TrustManagerFactory.getInstance(TrustManagerFactory.getDefaultAlgorithm());
    tmf.init(ts);
    SSLContext ctx = SSLContext.getInstance("SSLv3");
    ctx.init(args.length > 5 ? keys(args[4], args[5]).getKeyManagers() : null, tmf.getTrustManagers(), null);
    try (SSLSocket s = (SSLSocket) ctx.getSocketFactory().createSocket("127.0.0.1", port)) {
      s.setEnabledProtocols(new String[] {"SSLv3"});
      s.setEnabledCipherSuites(new String[] {suite});
      s.startHandshake();
      OutputStream out = s.getOutputStream();
      Thread writer = new Thread(() -> {
        try {
          byte[] chunk = new byte[8192];
          for (int sent = 0; sent < count; ) {
            int n = Math.min(chunk.length, count - sent);
            for (int i = 0; i < n; i++) chunk[i] = pattern(sent + i);
            out.write(chunk, 0, n);
            sent += n;
          }
          out.flush();
        } catch (Exception e) {
          System.out.println("write failed " + e);
        }
      });
      writer.start();
      InputStream in = s.getInputStream();
      byte[] buf = new byte[16384];
      int got = 0;
      while (got < count) {
        int n = in.read(buf, 0, Math.min(buf.length, count - got));
        if (n < 0) break;
        for (int i = 0; i < n; i++) {
          if (buf[i] != pattern(got + i)) {
            System.out.println("mismatch at " + (got + i));
            System.exit(2);
          }
        }
        got += n;
      }
      writer.join();
      System.out.println("echoed " + got + " suite " + s.getSession().getCipherSuite());
    }
  }
}
