// A JSSE peer for the SSL 3.0 interoperability tests: it plays the SSL
// server or the SSL client for one cipher suite, exchanges one line per
// connection and reports what was negotiated on standard output.
//
//   server KEY.pem CERT.der SUITE COUNT [CLIENTCERT.der]
//       prints "port N", accepts COUNT connections; with CLIENTCERT it asks
//       for the client's certificate and trusts that one.
//   client PORT TRUST.der SUITE COUNT [KEY.pem CERT.der[,CA.der...]]
//       connects COUNT times with one session cache, optionally presenting
//       a client certificate (with the certificates after it, when given).
// Each connection prints "suite NAME session HEX line TEXT".
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.net.InetAddress;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.security.KeyFactory;
import java.security.KeyStore;
import java.security.PrivateKey;
import java.security.cert.Certificate;
import java.security.cert.CertificateFactory;
import java.security.spec.PKCS8EncodedKeySpec;
import java.util.Base64;
import javax.net.ssl.KeyManagerFactory;
import javax.net.ssl.SSLContext;
import javax.net.ssl.SSLServerSocket;
import javax.net.ssl.SSLSocket;
import javax.net.ssl.TrustManagerFactory;

public final class SslPeer {
  private static final char[] STORE_PASSWORD = "peer".toCharArray();

  private static Certificate certificate(String path) throws Exception {
    return CertificateFactory.getInstance("X.509")
        .generateCertificate(Files.newInputStream(Paths.get(path)));
  }

  private static PrivateKey privateKey(String pemPath) throws Exception {
    String pem = new String(Files.readAllBytes(Paths.get(pemPath)), StandardCharsets.US_ASCII);
    String body = pem.replaceAll("-----[A-Z ]+-----", "").replaceAll("\\s", "");
    return KeyFactory.getInstance("RSA")
        .generatePrivate(new PKCS8EncodedKeySpec(Base64.getDecoder().decode(body)));
  }

  private static SSLContext context(String keyPem, String certDer, String trustDer) throws Exception {
    KeyManagerFactory kmf = null;
    if (keyPem != null) {
      KeyStore ks = KeyStore.getInstance("PKCS12");
      ks.load(null, null);
      String[] paths = certDer.split(",");
      Certificate[] chain = new Certificate[paths.length];
      for (int i = 0; i < paths.length; i++) chain[i] = certificate(paths[i]);
      ks.setKeyEntry("own", privateKey(keyPem), STORE_PASSWORD, chain);
      kmf = KeyManagerFactory.getInstance(KeyManagerFactory.getDefaultAlgorithm());
      kmf.init(ks, STORE_PASSWORD);
    }
    TrustManagerFactory tmf = null;
    if (trustDer != null) {
      KeyStore ts = KeyStore.getInstance("PKCS12");
      ts.load(null, null);
      ts.setCertificateEntry("peer", certificate(trustDer));
      tmf = TrustManagerFactory.getInstance(TrustManagerFactory.getDefaultAlgorithm());
      tmf.init(ts);
    }
    SSLContext ctx = SSLContext.getInstance("SSLv3");
    ctx.init(kmf == null ? null : kmf.getKeyManagers(), tmf == null ? null : tmf.getTrustManagers(), null);
    return ctx;
  }

  private static String hex(byte[] b) {
    StringBuilder s = new StringBuilder();
    for (byte x : b) s.append(String.format("%02x", x));
    return s.length() == 0 ? "-" : s.toString();
  }

  private static void report(SSLSocket s, String line) {
    System.out.println("suite " + s.getSession().getCipherSuite() + " session "
        + hex(s.getSession().getId()) + " line " + line);
    System.out.flush();
  }

  private static String readLine(SSLSocket s) throws Exception {
    return new BufferedReader(new InputStreamReader(s.getInputStream(), StandardCharsets.US_ASCII)).readLine();
  }

  private static void write(SSLSocket s, String text) throws Exception {
    OutputStream out = s.getOutputStream();
    out.write(text.getBytes(StandardCharsets.US_ASCII));
    out.flush();
  }

  public static void main(String[] args) throws Exception {
    String suite = args[3];
    int count = Integer.parseInt(args[4]);
    if (args[0].equals("server")) {
      String clientCert = args.length > 5 ? args[5] : null;
      SSLContext ctx = context(args[1], args[2], clientCert);
      try (SSLServerSocket ss = (SSLServerSocket) ctx.getServerSocketFactory()
               .createServerSocket(0, 4, InetAddress.getLoopbackAddress())) {
        ss.setEnabledProtocols(new String[] {"SSLv3", "SSLv2Hello"});
        ss.setEnabledCipherSuites(new String[] {suite});
        ss.setNeedClientAuth(clientCert != null);
        System.out.println("port " + ss.getLocalPort());
        System.out.flush();
        for (int i = 0; i < count; i++) {
          try (SSLSocket s = (SSLSocket) ss.accept()) {
            s.startHandshake();
            String line = readLine(s);
            write(s, "echo " + line + "\n");
            report(s, line);
          }
        }
      }
    } else {
      int port = Integer.parseInt(args[1]);
      String keyPem = args.length > 6 ? args[5] : null;
      String certDer = args.length > 6 ? args[6] : null;
      SSLContext ctx = context(keyPem, certDer, args[2]);
      for (int i = 0; i < count; i++) {
        try (SSLSocket s = (SSLSocket) ctx.getSocketFactory()
                 .createSocket("127.0.0.1", port)) {
          s.setEnabledProtocols(new String[] {"SSLv3"});
          s.setEnabledCipherSuites(new String[] {suite});
          s.startHandshake();
          write(s, "hello " + i + "\n");
          report(s, readLine(s));
        }
      }
    }
  }
}
